import { Area, AreaChart, CartesianGrid, Legend, ResponsiveContainer, Tooltip, XAxis, YAxis } from 'recharts';
import { formatAmount, formatMoney } from '../lib/format';

export default function RevenueChart({ trend }: { trend: { date: string; rooms: number; fb: number }[] }) {
  return (
    <ResponsiveContainer>
      <AreaChart data={trend} margin={{ left: 8, right: 8 }}>
        <CartesianGrid strokeDasharray="3 3" opacity={0.3} />
        <XAxis dataKey="date" fontSize={12} />
        <YAxis fontSize={12} tickFormatter={(v: number) => formatAmount(v).replace(/\.00$/, '')} width={80} />
        <Tooltip formatter={(v) => formatMoney(Number(v))} />
        <Legend />
        <Area type="monotone" dataKey="rooms" name="Rooms" stackId="1" stroke="#F3521C" fill="#F3521C" fillOpacity={0.35} />
        <Area type="monotone" dataKey="fb" name="Walk-in & F&B" stackId="1" stroke="#228be6" fill="#228be6" fillOpacity={0.25} />
      </AreaChart>
    </ResponsiveContainer>
  );
}
