#!/usr/bin/env node
// The browser build of the core (core.js, core.wasm) against the native pk10-plan over the real
// draws: the same plan text byte for byte for every kind of plan type and span, the same trend
// figures, the same forecasts and the same refusals; the page's plan session rebuilding as the
// program does at start-up and keeping the live record's rules; then how long the same backtest
// takes in each. Usage: core_test.js MODULE_DIR PK10_PLAN DATA_DIR. Exits 77 (skipped) when the module
// was not built because emscripten is not installed.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawnSync} = require('child_process');

const [moduleDir, planTool, dataDir] = process.argv.slice(2);
if (!moduleDir || !planTool || !dataDir) {
  console.error('usage: core_test.js MODULE_DIR PK10_PLAN DATA_DIR');
  process.exit(2);
}

const kDrawFiles = ['pk10-draws-2016.csv', 'pk10-draws-2018.csv'];
// One type for each way a type is read (plans/plan_manager.cpp), so every strategy runs.
const kPlanTypes = [
  '冠军单双', '亚军大小', '10号单双', '季军大小3期', '冠亚和值单双', '冠亚和值大小',
  '冠军3胆', '亚军5胆2期', '前3名5*5*5注', '前5名2*2*2*2*2注', '7号车位置', '前5独胆',
];
const kSpans = [1, 2, 3];
const kTrendCounts = [1, 100, 2621, 20000];
const kSeeds = [0, 1, 12345, -7, 2147483647, -2147483648];
const kVerifiedLines = 200;

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    console.log(`FAIL ${what}`);
  }
}

function native(args) {
  const run = spawnSync(planTool, args, {maxBuffer: 64 << 20});
  return {status: run.status, out: run.stdout, err: run.stderr.toString()};
}

function firstDifference(a, b) {
  let i = 0;
  while (i < a.length && i < b.length && a[i] === b[i]) {
    ++i;
  }
  return `first difference at byte ${i}`;
}

function sameBytes(nativeOut, text, what) {
  const ours = Buffer.from(text, 'utf8');
  const same = Buffer.compare(nativeOut, ours) === 0;
  check(same, same ? what : `${what}: ${firstDifference(nativeOut, ours)}`);
}

// The draws of a draw file as a page holds them (the draw service's JSON).
function drawObjects(csv) {
  return csv.split(/\r?\n/).slice(1).filter((line) => line).map((line) => {
    const fields = line.slice(0, line.indexOf('"') - 1).split(',');
    const numbers = line.slice(line.indexOf('"') + 1, -1).split(',').map(Number);
    const drawnAt = fields[1] ? `${fields[1].replace(' ', 'T')}+08:00` : null;
    return {period: Number(fields[0]), numbers, drawn_at: drawnAt};
  });
}

function trendCsvText(trend) {
  const lines = [trend.columns.map((column) => column.name).join(',')];
  for (const row of trend.rows) {
    lines.push(row.cells.join(','));
  }
  return lines.map((line) => `${line}\r\n`).join('');
}

function plans(core, file, csv, draws) {
  for (const type of kPlanTypes) {
    for (const span of kSpans) {
      const what = `backtest ${type} --span ${span} ${file}`;
      const want = native(['backtest', type, '--draws', path.join(dataDir, file), '--span',
                           String(span)]);
      const plan = core.backtestCsv(type, span, csv);
      if (!plan.ok || want.status !== 0) {
        check(false, `${what}: ${plan.error || want.err}`);
        continue;
      }
      sameBytes(want.out, `${plan.text}\r\n`, what);
      verifiedAsNative(core, type, plan.text, draws, what);
    }
  }
  // The page's own form of the draws gives the same plan.
  const fromArray = core.backtest('冠军单双', 3, draws);
  const fromCsv = core.backtestCsv('冠军单双', 3, csv);
  check(fromArray.ok && fromArray.text === fromCsv.text &&
            fromArray.hitRate === fromCsv.hitRate && fromArray.forecast === fromCsv.forecast,
        `backtest of the draws as an array ${file}`);
}

// 验证预测 agrees with the native plan's own settling: a line "A→B期 T【F】 P期→中" says F hit
// the draw of P, "…→无" with P = B that it missed it (a later P closes the entry unchecked).
function verifiedAsNative(core, type, text, draws, what) {
  const byPeriod = new Map(draws.map((draw) => [draw.period, draw.numbers]));
  const line = /^(\d+)(?:→(\d+))?期 .*?【(.+)】 (\d+)期→(中|无)$/;
  let checked = 0;
  let agreed = 0;
  for (const entry of text.split('\r\n')) {
    const fields = line.exec(entry);
    if (!fields || checked === kVerifiedLines) {
      continue;
    }
    const [, first, last, forecast, resultPeriod, state] = fields;
    const result = Number(resultPeriod);
    if (state === '无' && result !== Number(last || first)) {
      continue;
    }
    ++checked;
    const verdict = core['验证预测'](type, byPeriod.get(result), forecast);
    agreed += verdict.ok && verdict.hit === (state === '中') ? 1 : 0;
  }
  // Plans that show their forecast once have no forecast on their lines.
  if (checked > 0) {
    check(agreed === checked, `验证预测 on ${checked} settled entries of ${what}`);
  }
}

function trends(core, file, csv, draws) {
  for (let position = 1; position <= 10; ++position) {
    for (const count of kTrendCounts) {
      const what = `trend --count ${count} --position ${position} ${file}`;
      const want = native(['trend', '--draws', path.join(dataDir, file), '--count',
                           String(count), '--position', String(position), '--csv']);
      const trend = core.trendCsv(position, count, csv);
      if (!trend.ok || want.status !== 0) {
        check(false, `${what}: ${trend.error || want.err}`);
        continue;
      }
      sameBytes(want.out, trendCsvText(trend), what);
    }
  }
  const fromArray = core.trend(3, 100, draws);
  check(fromArray.ok && trendCsvText(fromArray) === trendCsvText(core.trendCsv(3, 100, csv)),
        `trend of the draws as an array ${file}`);
}

function forecasts(core) {
  for (const type of kPlanTypes) {
    for (const seed of kSeeds) {
      const what = `取下期预测 ${type} --seed ${seed}`;
      const want = native(['forecast', type, `--seed=${seed}`, '--span', '3']);
      const forecast = core['取下期预测'](type, 3, seed);
      check(forecast.ok && want.status === 0 &&
                Buffer.compare(want.out, Buffer.from(`${forecast.forecast}\n`)) === 0,
            what);
    }
  }
}

// What pk10-plan refuses the module refuses, with the same words where pk10-plan gives them.
function refusals(core, csv) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'pk10-web-core-'));
  const file = (name, text) => {
    fs.writeFileSync(path.join(scratch, name), text);
    return path.join(scratch, name);
  };
  const bad = 'period,numbers\r\n100,"01,02,03,04,05,06,07,08,09,10"\r\n101,"01,02"\r\n';
  const empty = 'period,numbers\r\n';
  const good = path.join(dataDir, kDrawFiles[0]);
  const badFile = file('bad.csv', bad);
  const cases = [
    ['a refused type', ['backtest', '前6独胆', '--draws', good],
     core.backtestCsv('前6独胆', 3, csv)],
    ['an unknown type', ['backtest', 'x冠军单双', '--draws', good],
     core.backtestCsv('x冠军单双', 3, csv)],
    ['span 0', ['backtest', '冠军单双', '--draws', good, '--span', '0'],
     core.backtestCsv('冠军单双', 0, csv)],
    ['span 11', ['backtest', '冠军单双', '--draws', good, '--span', '11'],
     core.backtestCsv('冠军单双', 11, csv)],
    ['a malformed draw', ['backtest', '冠军单双', '--draws', badFile],
     core.backtestCsv('冠军单双', 3, bad)],
    ['trend of a malformed draw', ['trend', '--draws', badFile], core.trendCsv(1, 100, bad)],
    ['trend of no draws', ['trend', '--draws', file('empty.csv', empty)],
     core.trendCsv(1, 100, empty)],
    ['trend position 11', ['trend', '--draws', good, '--position', '11'],
     core.trendCsv(11, 100, csv)],
    ['trend count 0', ['trend', '--draws', good, '--count', '0'], core.trendCsv(1, 0, csv)],
    ['forecast of a refused type', ['forecast', '11号单双', '--seed', '1'],
     core['取下期预测']('11号单双', 3, 1)],
  ];
  for (const [what, args, ours] of cases) {
    const want = native(args);
    const sameWords = !want.err.includes(': line ') || want.err.endsWith(`: ${ours.error}\n`);
    check(want.status !== 0 && !ours.ok && ours.error && sameWords,
          `${what}: ${want.err.trim()} / ${ours.error}`);
  }
  fs.rmSync(scratch, {recursive: true});
}

// The page's draws are checked as a draw file is.
function pageDraws(core) {
  const cars = [3, 1, 2, 4, 5, 6, 7, 8, 9, 10];
  const draw = (period, numbers = cars) => ({period, numbers});
  const carsRule = 'the numbers must be ten distinct cars 1..10';
  const cases = [
    [null, 'the draws must be an array'],
    [[null], 'draw 1: a draw must be an object'],
    [['100'], 'draw 1: a draw must be an object'],
    [[draw(0)], 'draw 1: the period must be a whole number from 1'],
    [[draw(1.5)], 'draw 1: the period must be a whole number from 1'],
    [[draw('12a')], 'draw 1: the period must be a whole number from 1'],
    [[draw(2 ** 53)], 'draw 1: the period must be a whole number from 1'],
    [[draw(100), draw(101, [1, 2, 3])], `draw 2: ${carsRule}`],
    [[draw(100, [1, 1, 2, 3, 4, 5, 6, 7, 8, 9])], `draw 1: ${carsRule}`],
    [[draw(100, [0, 1, 2, 3, 4, 5, 6, 7, 8, 9])], `draw 1: ${carsRule}`],
    [[draw(100, cars.map(String))], `draw 1: ${carsRule}`],
    [[draw(100, 'nope')], `draw 1: ${carsRule}`],
  ];
  for (const [draws, error] of cases) {
    const plan = core.backtest('冠军单双', 3, draws);
    const trend = core.trend(1, 100, draws);
    check(!plan.ok && plan.error === error && !trend.ok && trend.error === error,
          `page draws ${JSON.stringify(draws)}: ${plan.error} / ${trend.error}`);
  }
  // Periods past 2^53 come as digits.
  const long = core.backtest('冠军单双', 1, [draw('20261213001'), draw('999999999999999999')]);
  check(long.ok && long.text.startsWith('20261213001期 冠军单双【'), 'a period given as digits');
  const verdict = core['验证预测']('冠军单双', [1, 2, 3], '单');
  check(!verdict.ok && verdict.error === carsRule, '验证预测 of a malformed draw');
}

// The page's plan session: its rebuild replays the newest 50 draws as the program does at
// start-up (the forecasts for known draws are picked with the uptime, so two rebuilds agree only
// when given the same one); of the draws fed after it, only those that came live open entries
// that reach the record, and each such entry is recorded once, when it settles, as the plan box
// shows it.
function sessions(core, file, draws) {
  const history = draws.slice(0, 60);
  for (const span of kSpans) {
    const what = `session rebuild --span ${span} ${file}`;
    const rebuilt = [1234, 1234, 98765].map((uptime) => {
      const session = new core.PlanSession();
      const started = session.start('冠军单双', span);
      const set = session.setHistory(history);
      const shown = session.rebuild(span, uptime);
      session.delete();
      return started.ok && set.ok && shown.ok && shown.settled.length === 0 ? shown.text : '';
    });
    const lines = rebuilt[0].split('\r\n').filter((line) => /期 /.test(line));
    const [total, hits, misses] = (/总计(\d+)期，中(\d+)期，挂(\d+)期/.exec(rebuilt[0]) || [])
        .slice(1).map(Number);
    check(rebuilt[0] !== '' && rebuilt[0] === rebuilt[1] && rebuilt[2] !== '' &&
              new RegExp(`^${history[10].period}(→|期)`).test(lines[0]) &&
              lines[lines.length - 1].endsWith('等开') && total === lines.length &&
              hits === lines.filter((line) => line.endsWith('→中')).length &&
              misses === lines.filter((line) => line.endsWith('→无')).length,
          what);
    verifiedAsNative(core, '冠军单双', rebuilt[0], history, what);
  }

  const session = new core.PlanSession();
  session.start('冠军单双', 1);
  session.setHistory(history);
  session.rebuild(1, 1000);
  const live = new Set([history[history.length - 1].period]);
  const settled = [];
  draws.slice(60, 200).forEach((draw, i) => {
    // Every fifth draw is taken late, as after a lost connection.
    const late = i % 5 === 3;
    const fed = late ? session.onMissedDraw(draw, 2000 + i) : session.onNewDraw(draw, 2000 + i);
    if (!late) {
      live.add(draw.period);
    }
    settled.push(...fed.settled);
  });
  const text = session.text();
  const lines = new Set(text.split('\r\n'));
  // An entry opened by draw P covers P+1 on (span 1: exactly P+1).
  const shouldRecord = text.split('\r\n').filter((line) => /→(中|无)$/.test(line))
      .map((line) => Number(line.slice(0, line.indexOf('期'))))
      .filter((first) => live.has(first - 1));
  check(settled.length === shouldRecord.length && settled.length > 50 &&
            settled.every((entry, i) => Number(entry.firstPeriod) === shouldRecord[i] &&
                                        lines.has(entry.line) && entry.madeAt > 0 &&
                                        entry.hit === entry.line.endsWith('中')),
        `session records the live entries only ${file} (${settled.length} of ${shouldRecord.length})`);
  // A miss after a miss says so in the notice.
  check(settled.some((entry) => /\n已连挂\d+期$/.test(entry.notice)) &&
            settled.every((entry) => entry.notice.startsWith(entry.line)),
        `session notice texts ${file}`);
  const newest = draws[199];
  check(!session.onNewDraw(newest, 1).ok && !session.onMissedDraw(draws[150], 1).ok &&
            session.newestPeriod() === String(newest.period),
        `session refuses a draw it has ${file}`);

  const report = session.recordReport(settled);
  const hits = settled.filter((entry) => entry.hit).length;
  check(report.ok && report.total === settled.length && report.hits === hits &&
            report.summaryLine.startsWith(`实测：共${settled.length}期，中${hits}期，`) &&
            report.chanceRate === '50%' && report.span === 1 &&
            report.points[report.points.length - 1].count === settled.length,
        `session record report ${file}`);
  const csv = session.recordCsv(settled.slice(0, 2));
  const rows = csv.ok ? csv.text.split('\r\n') : [];
  check(rows[0] === 'made_at,plan_type,span,first_period,last_period,forecast,state,' +
                    'result_period,result_numbers,settled_at' &&
            rows[1].startsWith(`${localTime(settled[0].madeAt)},冠军单双,1,` +
                               `${settled[0].firstPeriod},${settled[0].lastPeriod},`) &&
            rows[1].endsWith(`,"${settled[0].resultNumbers}",${localTime(settled[0].settledAt)}`) &&
            rows.length === 4 && rows[3] === '',
        `session record CSV ${file}`);
  check(!session.recordReport([{...settled[0], span: 0}]).ok &&
            !session.recordCsv([{...settled[0], firstPeriod: 'x'}]).ok,
        `session refuses malformed entries ${file}`);
  session.delete();

  const refused = new core.PlanSession();
  check(!refused.start('前6独胆', 3).ok && !refused.rebuild(3, 1).ok &&
            !refused.start('冠军单双', 11).ok && refused.start('冠军单双', 3).ok &&
            !refused.start('冠军单双', 3).ok && !refused.setHistory([draws[1], draws[0]]).ok,
        `session refusals ${file}`);
  refused.delete();
}

// The shell's rules as the page calls them: the due time and when to look at the service, what
// to take of a batch of draws, the product's numbers, the rows of 历史开奖 and the cars' colours.
function pageRules(core) {
  const wall = Date.UTC(2026, 11, 14, 1, 2, 0);  // 09:02 in Beijing
  const clock = new core.DueClock();
  check(!clock.known() && clock.countdownText(0, wall) === '' && !clock.shouldPoll(1e6, wall + 1e6),
        'DueClock before a reply');
  clock.take('2026-12-14T09:02:00+08:00', '2026-12-14T09:07:00+08:00', 1000, wall);
  const at = (monotonic, wallAfter) => [1000 + monotonic, wall + wallAfter];
  const countdowns = [
    [0, 0, '05：00', 0], [10500, 10500, '04：49', 0], [299999.5, 299999.5, '00：00', 0],
    [300001, 300001, '', 1],
    // The device slept: the monotonic clock stood, the wall clock ran on.
    [1000, 301000, '', 1000],
    // The wall clock was put back: the monotonic clock counts.
    [240000, 240000 - 86400000, '01：00', 0],
  ];
  for (const [monotonic, wallAfter, text, overdue] of countdowns) {
    const now = at(monotonic, wallAfter);
    check(clock.known() && clock.countdownText(...now) === text && clock.overdueMs(...now) === overdue,
          `DueClock ${monotonic}/${wallAfter}: ${clock.countdownText(...now)} ` +
              `${clock.overdueMs(...now)}`);
  }
  const polls = [[305999, false], [306000, true], [306001, false], [311999, false], [312000, true]];
  for (const [after, polls_] of polls) {
    check(clock.shouldPoll(...at(after, after)) === polls_, `DueClock.shouldPoll at ${after}`);
  }
  // Missing times leave the draw due from the reply's arrival.
  clock.take('', null, 5000, wall);
  check(clock.known() && clock.countdownText(5000, wall) === '' &&
            clock.overdueMs(7500, wall + 2500) === 2500,
        'DueClock with no times');
  clock.take('soon', 'later', 5000, wall);
  check(clock.countdownText(5000, wall) === '' && clock.overdueMs(5000, wall) === 0,
        'DueClock with unreadable times');
  clock.delete();

  check(core.nextWasDue('2026-12-14T09:07:00+08:00', '2026-12-14T09:07:00+08:00') &&
            core.nextWasDue('2026-12-14T01:07:01Z', '2026-12-14T09:07:00+08:00') &&
            !core.nextWasDue('2026-12-14T09:06:59+08:00', '2026-12-14T09:07:00+08:00') &&
            !core.nextWasDue('', '2026-12-14T09:07:00+08:00') && !core.nextWasDue(null, null),
        'nextWasDue');

  const onTime = (period) => ({period, serverTime: '2026-12-14T09:02:00+08:00',
                               nextAt: '2026-12-14T09:07:00+08:00'});
  const late = (period) => ({period, serverTime: '2026-12-14T09:07:01+08:00',
                             nextAt: '2026-12-14T09:07:00+08:00'});
  const big = 2n ** 53n + 1n;
  const batches = [
    ['the first draw', '', [onTime('601')], false, ['601'], 0, true],
    ['the next draw', '600', [onTime('601')], false, ['601'], 0, true],
    ['duplicates and older ones', '600', [onTime('602'), onTime('599'), onTime('601'),
                                          onTime('602'), onTime('600')], false,
     ['601', '602'], 0, true],
    ['only older ones', '600', [onTime('600'), onTime('12')], false, [], 0, false],
    ['a gap the batch fills', '600', [onTime('602'), onTime('601')], false, ['601', '602'], 0,
     true],
    ['a gap below the cap', '600', [onTime('650')], false, ['650'], 49, true],
    ['a gap above the cap', '600', [onTime('5000')], false, ['5000'], 500, true],
    ['newer waiting', '600', [onTime('601')], true, ['601'], 0, false],
    ['next already due', '600', [late('601')], false, ['601'], 0, false],
    ['periods past 2^53', String(big - 10n), [onTime(String(big)), onTime(String(big - 1n))],
     false, [String(big - 1n), String(big)], 9, true],
  ];
  for (const [what, held, batch, newerWaiting, periods, fetchCount, newestLive] of batches) {
    const taken = core.drawBatch(held, batch, newerWaiting);
    check(taken.ok && JSON.stringify(taken.periods) === JSON.stringify(periods) &&
              taken.fetchCount === fetchCount && taken.newestLive === newestLive,
          `drawBatch ${what}: ${JSON.stringify(taken)}`);
  }
  const refusedBatches = [
    ['x', [], 'the held period must be a whole number from 1, or \'\''],
    ['600', null, 'the batch must be an array'],
    ['600', [null], 'draw 1: a draw must be an object'],
    ['600', [onTime('601'), onTime('60x')], 'draw 2: the period must be a whole number from 1'],
  ];
  for (const [held, batch, error] of refusedBatches) {
    const taken = core.drawBatch(held, batch, false);
    check(!taken.ok && taken.error === error, `drawBatch refuses ${error}: ${taken.error}`);
  }

  const facts = core.product();
  check(facts.title === '澜星PK10平刷冠军单双' && facts.planType === '冠军单双' &&
            facts.historyCount === 50 && facts.keptDraws === 500 && facts.maxMissedFetch === 500 &&
            facts.defaultFormulaPeriods === 3 && facts.formulaPeriodsKey === '公式期数' &&
            facts.noticesKey === '开奖通知' && facts.pollSpacingMs === 6000 &&
            facts.retryMs === 3000,
        `product ${JSON.stringify(facts)}`);

  const rows = core.drawRows([
    {period: '20261214001', numbers: [7, 5, 3, 4, 6, 1, 2, 8, 9, 10],
     drawnAt: '2026-12-14T09:07:00+08:00'},
    {period: String(big), numbers: [10, 9, 8, 7, 6, 5, 4, 3, 2, 1], drawnAt: null},
    {period: '20261214003', numbers: [5, 6, 1, 2, 3, 4, 7, 8, 9, 10], drawnAt: 'soon'},
  ]);
  const want = [
    {period: '20261214001', numbers: [7, 5, 3, 4, 6, 1, 2, 8, 9, 10], time: '09:07', sum: 12,
     sumSize: '大', sumParity: '双', dragonTiger: ['虎', '虎', '虎', '龙', '龙']},
    {period: String(big), numbers: [10, 9, 8, 7, 6, 5, 4, 3, 2, 1], time: '', sum: 19,
     sumSize: '大', sumParity: '单', dragonTiger: ['龙', '龙', '龙', '龙', '龙']},
    {period: '20261214003', numbers: [5, 6, 1, 2, 3, 4, 7, 8, 9, 10], time: '', sum: 11,
     sumSize: '小', sumParity: '单', dragonTiger: ['虎', '虎', '虎', '虎', '虎']},
  ];
  check(rows.ok && JSON.stringify(rows.rows) === JSON.stringify(want),
        `drawRows ${JSON.stringify(rows)}`);
  const badRows = core.drawRows([want[0], {period: '2', numbers: [1, 1, 2, 3, 4, 5, 6, 7, 8, 9],
                                           drawnAt: null}]);
  check(!badRows.ok && badRows.error === 'draw 2: the numbers must be ten distinct cars 1..10',
        `drawRows refuses a bad draw: ${badRows.error}`);
  check(!core.drawRows('x').ok, 'drawRows refuses what is no array');

  // WCAG's contrast of two "#rrggbb" colours.
  const luminance = (hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
      .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
  const contrast = (a, b) => {
    const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };
  const colours = core.carColours();
  check(colours.background.length === 10 && colours.text.length === 10 &&
            colours.background.every((hex) => /^#[0-9a-f]{6}$/.test(hex)) &&
            new Set(colours.background).size === 10 &&
            colours.text.every((hex) => hex === '#000000' || hex === '#ffffff') &&
            colours.background.every((hex, i) => contrast(hex, colours.text[i]) >= 4.5),
        `carColours ${JSON.stringify(colours)}`);
}

// The page's plan session kept across a reload: a snapshot taken after some draws and resumed
// in a new session shows the same plan box and goes on exactly as the first session does (a
// draw never taken, several at once, then one by one); the forecast open when the snapshot was
// taken stays live. A snapshot of another span, of another history's newest draw, or no snapshot
// at all is refused and changes nothing.
function sessionSnapshots(core, file, draws) {
  const type = '冠军单双';
  const first = new core.PlanSession();
  first.start(type, 3);
  first.setHistory(draws.slice(0, 60));
  first.rebuild(3, 1000);
  draws.slice(60, 80).forEach((draw, i) => {
    if (i % 7 === 2) {
      first.onMissedDraw(draw, 2000 + i);
    } else {
      first.onNewDraw(draw, 2000 + i);
    }
  });
  const taken = first.snapshot();
  const textThen = first.text();
  const held = draws.slice(0, 80);
  const second = new core.PlanSession();
  second.start(type, 3);
  second.setHistory(held);
  const resumed = taken.ok ? second.resume(taken.snapshot, 5) : {ok: false};
  check(taken.ok && typeof taken.snapshot === 'string' && resumed.ok &&
            resumed.text === textThen && second.text() === textThen &&
            resumed.settled.length === 0 && second.newestPeriod() === first.newestPeriod(),
        `session resumes from its snapshot ${file}: ${taken.error || resumed.error || ''}`);
  const open = textThen.split('\r\n').filter((line) => line.endsWith('等开'))[0] || '';

  // The record's times come from the wall clock, so the two sessions' entries are compared
  // without them; the open entry's making time was kept in the snapshot.
  const timeless = (entry) => ({...entry, madeAt: 0, settledAt: 0});
  const settled = [[], []];
  let sameTexts = true;
  const both = (draw, late, uptime) => {
    const shown = [first, second].map((session) => late ? session.onMissedDraw(draw, uptime)
                                                        : session.onNewDraw(draw, uptime));
    sameTexts = sameTexts && shown[0].ok && shown[1].ok && shown[0].text === shown[1].text;
    shown.forEach((answer, i) => settled[i].push(...(answer.settled || [])));
  };
  // draws[80] is never taken.
  both(draws[81], true, 7000);
  both(draws[82], true, 7000);
  both(draws[83], false, 7001);
  draws.slice(84, 130).forEach((draw, i) => both(draw, false, 8000 + 13 * i));
  check(sameTexts && first.text() === second.text() && settled[1].length > 10 &&
            JSON.stringify(settled[1].map(timeless)) === JSON.stringify(settled[0].map(timeless)),
        `a resumed session goes on as the snapshotted one ${file}`);
  check(open !== '' && settled[1].length > 0 && open.startsWith(settled[1][0].firstPeriod) &&
            open.includes(`【${settled[1][0].forecast}】`) && settled[1][0].madeAt > 0 &&
            settled[1][0].madeAt === settled[0][0].madeAt,
        `the open forecast survives the snapshot ${file}`);

  const refusedAnswers = [];
  const untouched = (span, history, snapshot) => {
    const session = new core.PlanSession();
    session.start(type, span);
    session.setHistory(history);
    const before = session.rebuild(span, 4242).text;
    const answer = session.resume(snapshot, 5);
    const kept = session.text() === before &&
                 session.onNewDraw(draws[200], 9).text === (() => {
                   const twin = new core.PlanSession();
                   twin.start(type, span);
                   twin.setHistory(history);
                   twin.rebuild(span, 4242);
                   const text = twin.onNewDraw(draws[200], 9).text;
                   twin.delete();
                   return text;
                 })();
    session.delete();
    refusedAnswers.push(answer.error);
    return !answer.ok && typeof answer.error === 'string' && answer.error !== '' && kept;
  };
  check(untouched(2, held, taken.snapshot) && untouched(3, draws.slice(0, 81), taken.snapshot) &&
            untouched(3, held, 'not a snapshot') && untouched(3, held, '') &&
            untouched(3, held, taken.snapshot.slice(0, -1)),
        `session refuses another span, history or text ${file}: ${refusedAnswers.join(' / ')}`);
  const unstarted = new core.PlanSession();
  check(!unstarted.snapshot().ok && !unstarted.resume(taken.snapshot, 5).ok,
        `session without a plan has no snapshot ${file}`);
  unstarted.delete();
  first.delete();
  second.delete();
}

function localTime(unixSeconds) {
  const at = new Date(unixSeconds * 1000);
  const two = (n) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ` +
         `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

function milliseconds(run) {
  const start = process.hrtime.bigint();
  run();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// The product's backtest over the larger file, taken in turns so both see the same load; the
// best of several runs of each. The native time leaves out starting the program (the best run
// of pk10-plan --version).
function timing(core) {
  const file = path.join(dataDir, kDrawFiles[1]);
  const args = ['backtest', '冠军单双', '--draws', file, '--span', '3'];
  let wasm = Infinity;
  let nativeRun = Infinity;
  let start = Infinity;
  for (let i = 0; i < 7; ++i) {
    start = Math.min(start, milliseconds(() => native(['--version'])));
    nativeRun = Math.min(nativeRun, milliseconds(() => native(args)));
    wasm = Math.min(wasm, milliseconds(() => core.backtestCsv('冠军单双', 3,
                                                             fs.readFileSync(file, 'utf8'))));
  }
  const nativeTime = nativeRun - start;
  const ratio = wasm / nativeTime;
  console.log(`timing: backtest 冠军单双 --span 3 ${kDrawFiles[1]}: wasm ${wasm.toFixed(1)} ms, ` +
              `native ${nativeTime.toFixed(1)} ms (${nativeRun.toFixed(1)} ms less ` +
              `${start.toFixed(1)} ms to start), ratio ${ratio.toFixed(2)}`);
  check(ratio <= 2, `the wasm backtest within 2x of native (ratio ${ratio.toFixed(2)})`);
}

async function main() {
  const wasmFile = path.join(moduleDir, 'core.wasm');
  if (!fs.existsSync(wasmFile)) {
    const emscripten = spawnSync('em++', ['--version']);
    if (emscripten.error) {
      console.log('skipped: emscripten is not installed');
      process.exit(77);
    }
    console.log(`FAIL no module at ${moduleDir}`);
    process.exit(1);
  }
  // Node's fetch takes no file paths, so the module is handed its bytes.
  const core = await require(path.join(moduleDir, 'core.js'))(
      {wasmBinary: fs.readFileSync(wasmFile)});
  for (const file of kDrawFiles) {
    const csv = fs.readFileSync(path.join(dataDir, file), 'utf8');
    const draws = drawObjects(csv);
    plans(core, file, csv, draws);
    trends(core, file, csv, draws);
    sessions(core, file, draws);
    sessionSnapshots(core, file, draws);
  }
  forecasts(core);
  refusals(core, fs.readFileSync(path.join(dataDir, kDrawFiles[0]), 'utf8'));
  pageDraws(core);
  pageRules(core);
  timing(core);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
