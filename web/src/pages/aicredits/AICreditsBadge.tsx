import { Badge } from '@mantine/core';
import { useQuery } from '@tanstack/react-query';
import { IconSparkles } from '@tabler/icons-react';
import { aiCreditsApi, aiCreditsKeys, formatCredits } from '../../api/aicredits';
import { useSession } from '../../auth/session';

// The balance for assistant users, shown beside the screens the assistant works on.
export function AICreditsBadge() {
  const { can } = useSession();
  const allowed = can('ai:assistant:use');
  const balance = useQuery({
    queryKey: aiCreditsKeys.balance,
    queryFn: ({ signal }) => aiCreditsApi.balance(signal),
    enabled: allowed,
    staleTime: 60_000,
  });
  if (!allowed || balance.data === undefined) return null;
  return (
    <Badge
      size="lg"
      variant="light"
      color={balance.data < 0 ? 'red' : 'violet'}
      leftSection={<IconSparkles size={14} />}
      data-testid="ai-credits-badge"
      title="AI assistant credits left for the hotel"
    >
      AI credits: {formatCredits(balance.data)}
    </Badge>
  );
}
