import { Box, Center, Image, Paper, Stack, Text, useComputedColorScheme } from '@mantine/core';
import type { ReactNode } from 'react';
import { useEffect } from 'react';
import { branding } from '../branding';
import { rememberedHotelName, windowTitle } from '../lib/hotelName';

export function AuthLayout({ title, subtitle, children }: { title: string; subtitle?: ReactNode; children: ReactNode }) {
  const scheme = useComputedColorScheme('light');
  const hotel = rememberedHotelName();
  useEffect(() => {
    document.title = windowTitle(hotel);
  }, [hotel]);
  return (
    <Box
      mih="100vh"
      style={{
        background:
          scheme === 'dark'
            ? 'radial-gradient(circle at 20% 10%, rgba(243,82,28,0.18), transparent 45%), var(--mantine-color-dark-8)'
            : 'radial-gradient(circle at 20% 10%, rgba(243,82,28,0.14), transparent 45%), var(--mantine-color-gray-0)',
      }}
    >
      <Center mih="100vh" p="md">
        <Stack w="100%" maw={420} gap="lg">
          <Center>
            <Image
              src={scheme === 'dark' ? branding.sidebarLogoDark : branding.sidebarLogoLight}
              alt={branding.name}
              h={56}
              w="auto"
            />
          </Center>
          {hotel && (
            <Text fw={700} fz={26} ta="center" data-testid="auth-hotel-name">
              {hotel}
            </Text>
          )}
          <Paper withBorder shadow="md" p="xl" radius="lg">
            <Text fw={700} fz="xl">
              {title}
            </Text>
            {subtitle && (
              <Text c="dimmed" size="sm" mt={4}>
                {subtitle}
              </Text>
            )}
            <Box mt="lg">{children}</Box>
          </Paper>
          <Text c="dimmed" size="xs" ta="center">
            {branding.name} · Hotel Management Dashboard
          </Text>
        </Stack>
      </Center>
    </Box>
  );
}
