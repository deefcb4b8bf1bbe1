// This product as the desktop program's product settings make it (app/product.h), and the
// numbers the page takes over from the desktop program.

export const kTitle = '澜星PK10平刷冠军单双';
export const kPlanType = '冠军单双';
// The draws the plans are rebuilt from and the history list shows, as the draw refresh asks.
export const kHistoryCount = 50;
// The most draws kept: the trend's longest window.
export const kKeptDraws = 500;
// The most missed draws taken in one go after a gap; older ones stay a gap, as on the desktop.
export const kMaxMissedFetch = 500;
// The formula period count when none was chosen yet.
export const kDefaultFormulaPeriods = 3;
// Settings, under the desktop's own keys.
export const kFormulaPeriodsKey = '公式期数';
export const kNoticesKey = '开奖通知';
