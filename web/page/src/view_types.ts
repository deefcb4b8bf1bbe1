// What the views paint, as the core answers it.

// One row of 历史开奖: a draw as the core reads it (core.drawRows). `time` is the draw's time as
// the list shows it, '' when the service gave none; `dragonTiger` holds 龙/虎 of positions 1–5.
export interface HistoryRow {
  period: string;
  numbers: number[];
  time: string;
  sum: number;
  sumSize: string;
  sumParity: string;
  dragonTiger: string[];
}

// Each car's colours, cars 1..10 in order (core.carColours): its number's background and the
// text colour that reads on it.
export interface CarColours {
  background: string[];
  text: string[];
}
