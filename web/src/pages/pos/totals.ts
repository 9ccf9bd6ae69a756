// The order's figures as the cashier sees them, worked out from the business settings and the
// selected charges exactly as the server stores them: in cents, rounded half away from zero.

export interface CartLine {
  price: number;
  quantity: number;
  is_package: boolean;
}

export interface ChargeChoice {
  id: string;
  name: string;
  charge_type: string; // DISCOUNT or SERVICE_CHARGE
  amount_type: string; // PERCENTAGE or FIXED
  amount: number;
}

export interface PricingSettings {
  tax_enabled: boolean;
  tax_rate: number;
  discount_enabled: boolean;
  discount_rate: number;
  discount_min_amount: number;
}

export interface Totals {
  subTotal: number;
  autoDiscount: number;
  promoApplied: boolean;
  charges: { id: string; name: string; charge_type: string; amount_type: string; rate: number; amount: number }[];
  discountTotal: number;
  chargeTotal: number;
  tax: number;
  total: number;
}

const cents = (v: number) => Math.sign(v) * Math.round(Math.abs(v) * 100 + 1e-9);
const money = (c: number) => c / 100;

// A percentage of an amount in cents, rounded to a cent.
function percentOf(amountCents: number, rate: number): number {
  return cents((amountCents * rate) / 10000);
}

export function computeTotals(lines: CartLine[], settings: PricingSettings, charges: ChargeChoice[], promoOn: boolean): Totals {
  // Package lines are part of the guest's package: they cost nothing.
  const sub = lines.reduce((s, l) => s + (l.is_package ? 0 : cents(l.price * l.quantity)), 0);
  const promoApplied = settings.discount_enabled && promoOn && sub > 0 && sub >= cents(settings.discount_min_amount);
  const auto = promoApplied ? percentOf(sub, settings.discount_rate) : 0;
  const applied = charges.map((c) => {
    const amount = c.amount_type === 'PERCENTAGE' ? percentOf(sub, c.amount) : cents(c.amount);
    return { id: c.id, name: c.name, charge_type: c.charge_type, amount_type: c.amount_type, rate: c.amount, amount };
  });
  const discount = auto + applied.filter((c) => c.charge_type === 'DISCOUNT').reduce((s, c) => s + c.amount, 0);
  const charge = applied.filter((c) => c.charge_type === 'SERVICE_CHARGE').reduce((s, c) => s + c.amount, 0);
  const tax = settings.tax_enabled ? percentOf(Math.max(sub - discount, 0), settings.tax_rate) : 0;
  return {
    subTotal: money(sub),
    autoDiscount: money(auto),
    promoApplied,
    charges: applied.map((c) => ({ ...c, amount: money(c.amount) })),
    discountTotal: money(discount),
    chargeTotal: money(charge),
    tax: money(tax),
    total: money(sub - discount + charge + tax),
  };
}

// Cash: the tender must cover the total; the change is what is left, never below 0.
export function changeFor(tender: number, total: number): { change: number } | { error: string } {
  if (cents(tender) < cents(total)) return { error: 'Tender amount must be at least the total payment amount' };
  return { change: money(cents(tender) - cents(total)) };
}
