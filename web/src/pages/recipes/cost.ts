// What one serving of a recipe costs at the items' moving-average costs: each line's quantity
// plus its waste, priced, summed; shown to two places.
export function servingCost(lines: { quantity: number; waste_pct: number; cost: number }[]): number {
  const total = lines.reduce((s, l) => s + l.quantity * (1 + l.waste_pct / 100) * l.cost, 0);
  return Math.round(total * 100 + 1e-9) / 100;
}
