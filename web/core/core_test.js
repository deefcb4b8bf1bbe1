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
  }
  forecasts(core);
  refusals(core, fs.readFileSync(path.join(dataDir, kDrawFiles[0]), 'utf8'));
  pageDraws(core);
  timing(core);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
