import { describe, expect, it } from 'vitest';
import { changeFor, computeTotals } from './totals';

const settings = { tax_enabled: true, tax_rate: 12, discount_enabled: true, discount_rate: 10, discount_min_amount: 1000 };
const service = { id: 's', name: 'Service Charge', charge_type: 'SERVICE_CHARGE', amount_type: 'PERCENTAGE', amount: 10 };

describe('computeTotals', () => {
  it('works out the promotion, the charges and the tax of an order', () => {
    const t = computeTotals([{ price: 1100, quantity: 2, is_package: false }], settings, [service], true);
    expect(t).toMatchObject({ subTotal: 2200, autoDiscount: 220, discountTotal: 220, chargeTotal: 220, tax: 237.6, total: 2437.6, promoApplied: true });
    expect(changeFor(2500, t.total)).toEqual({ change: 62.4 });
    expect(changeFor(2437.59, t.total)).toEqual({ error: 'Tender amount must be at least the total payment amount' });
  });

  it.each([
    ['promotion switched off', false, 2200, 0],
    ['below the minimum', true, 900, 0],
  ])('gives no automatic discount when %s', (_name, promo, price, discount) => {
    const t = computeTotals([{ price: Number(price), quantity: 1, is_package: false }], settings, [], Boolean(promo));
    expect(t.autoDiscount).toBe(discount);
  });

  it('bills package lines at nothing and keeps the tax off a discount larger than the order', () => {
    const fixed = { id: 'd', name: 'Staff', charge_type: 'DISCOUNT', amount_type: 'FIXED', amount: 5000 };
    const t = computeTotals(
      [
        { price: 1000, quantity: 1, is_package: false },
        { price: 900, quantity: 3, is_package: true },
      ],
      settings,
      [fixed],
      false,
    );
    expect(t.subTotal).toBe(1000);
    expect(t.tax).toBe(0);
    expect(t.total).toBe(-4000);
  });
});
