import { useMantineTheme } from '@mantine/core';
import { Bar, BarChart, CartesianGrid, Legend, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import type { CashbookSummary } from '../../api/cashbook';
import { formatAmount } from '../../lib/format';

// Income, expense and balance of each account. Loaded only with the cashbook screen, so the chart
// library stays out of every other screen. The figures beside it are the exact ones; the bars
// only show proportions.
export default function SummaryChart({ summary }: { summary: CashbookSummary }) {
  const theme = useMantineTheme();
  const rows = [
    { account: 'Cash', income: summary.cash_income, expense: summary.cash_expense, balance: summary.cash_balance },
    { account: 'Bank', income: summary.bank_income, expense: summary.bank_expense, balance: summary.bank_balance },
    {
      account: 'Petty Cash',
      income: summary.petty_cash_income,
      expense: summary.petty_cash_expense,
      balance: summary.petty_cash_balance,
    },
  ].map((r) => ({ account: r.account, income: Number(r.income), expense: Number(r.expense), balance: Number(r.balance) }));
  return (
    <div data-testid="cashbook-chart" style={{ width: '100%', height: 220 }}>
      <ResponsiveContainer>
        <BarChart data={rows} margin={{ top: 8, right: 8, left: 8, bottom: 0 }}>
          <CartesianGrid strokeDasharray="3 3" vertical={false} />
          <XAxis dataKey="account" />
          <YAxis width={80} tickFormatter={(v: number) => formatAmount(v)} />
          <Tooltip formatter={(v) => formatAmount(typeof v === 'number' ? v : String(v))} />
          <Legend />
          <ReferenceLine y={0} stroke={theme.colors.gray[6]} />
          <Bar dataKey="income" name="Income" fill={theme.colors.teal[6]} isAnimationActive={false} />
          <Bar dataKey="expense" name="Expense" fill={theme.colors.red[6]} isAnimationActive={false} />
          <Bar dataKey="balance" name="Balance" fill={theme.colors.blue[6]} isAnimationActive={false} />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}
