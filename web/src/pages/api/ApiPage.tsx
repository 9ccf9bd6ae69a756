import { Box, useComputedColorScheme } from '@mantine/core';
import { ApiReferenceReact } from '@scalar/api-reference-react';
import { useQuery } from '@tanstack/react-query';
import { api } from '../../api/instance';
import { ErrorState, FullPageLoader, PageHeader } from '../../components/states';

// The viewer is loaded only on this page (its own chunk, see App.tsx): it brings its own UI
// framework and styles, which the rest of the client never needs.
import '@scalar/api-reference-react/style.css';

type OpenApiDocument = { openapi: string; info?: { title?: string } } & Record<string, unknown>;

export const openApiKey = ['openapi-document'] as const;

// The document is read through the API client like any other answer, so a paired device's token
// goes along and a signed-out session ends at the sign-in page.
function useOpenApiDocument() {
  return useQuery({
    queryKey: openApiKey,
    queryFn: ({ signal }) => api.get<OpenApiDocument>('/openapi.json', { signal }),
    staleTime: Infinity,
  });
}

export default function ApiPage() {
  const scheme = useComputedColorScheme('light');
  const doc = useOpenApiDocument();
  return (
    <Box>
      <PageHeader
        title="API"
        description="Every route of this server's API with its access rule, request and answers."
      />
      {doc.isPending ? (
        <FullPageLoader label="Loading the API description…" />
      ) : doc.isError ? (
        <ErrorState error={doc.error} onRetry={() => void doc.refetch()} />
      ) : (
        <Box data-testid="api-reference" style={{ minHeight: '70vh' }}>
          <ApiReferenceReact
            configuration={{
              content: doc.data,
              // Everything the viewer shows comes from this server: no web fonts, proxy, usage
              // reports, hosted assistant or "try it" client that would reach other sites.
              withDefaultFonts: false,
              telemetry: false,
              hideClientButton: true,
              hideTestRequestButton: true,
              agent: { disabled: true },
              mcp: { disabled: true },
              persistAuth: false,
              showDeveloperTools: 'never',
              documentDownloadType: 'json',
              // The client's router owns the address; the viewer keeps its place to itself.
              urlRouting: false,
              hideDarkModeToggle: true,
              forceDarkModeState: scheme,
              layout: 'modern',
            }}
          />
        </Box>
      )}
    </Box>
  );
}
