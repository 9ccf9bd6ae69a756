import { describe, expect, it } from 'vitest';
import { linesValue, packageFigures, remainingQty } from './arithmetic';

describe('package figures', () => {
  it.each([
    // packages, size, cost of one package → quantity, unit cost
    [2, 5, 252.5, '10.000', '50.5000'],
    [3, 0.333, 10, '0.999', '30.0300'],
    [1, 0.0005, 1, '0.001', '1000.0000'], // size rounds up to 0.001
    [0, 5, 10, '0.000', '0.0000'],
    [7, 1.5, 100, '10.500', '66.6667'],
    ['1.5', '2', '0.30', '3.000', '0.1500'],
  ])('%s × %s at %s', (q, s, c, qty, cost) => {
    expect(packageFigures(q, s, c)).toEqual({ qty, unitCost: cost });
  });
});

describe('receiving proposals', () => {
  it('proposes what is left of each line', () => {
    expect(remainingQty(10, 4)).toBe('6.000');
    expect(remainingQty('10.000', '10.000')).toBe('0.000');
    expect(remainingQty(1, 2)).toBe('0.000');
    expect(remainingQty(0.3, 0.1)).toBe('0.200');
  });
  it('values a delivery to the cent, rounding once', () => {
    expect(linesValue([{ qty: 4, cost: 50.5 }])).toBe('202.00');
    expect(linesValue([{ qty: 3, cost: 33.3333 }])).toBe('100.00');
    expect(linesValue([{ qty: 0.001, cost: 4.9999 }])).toBe('0.00');
  });
});
