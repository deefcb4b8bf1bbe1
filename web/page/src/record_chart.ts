// The chart of 实测记录: the running live hit rate against the chance of a hit, as an inline
// SVG with the desktop chart's axes (round counts along, the rate from just under the lowest
// settled value to 100 up).
import type {RecordReport} from './core';
import {makeSvg} from './dom';

// Drawn at the size it is shown, so its text keeps its size on a phone.
const kDefaultWidth = 640;
const kHeight = 240;
const kLeft = 44;
const kRight = 12;
const kTop = 10;
const kBottom = 40;
const kRate = '#c0392b';
const kChance = '#1c3d6e';

// Ticks at round counts: 1, 2 or 5 times a power of ten, about five of them.
function countStep(total: number): number {
  const base = 10 ** Math.floor(Math.log10(Math.max(1, total / 5)));
  for (const factor of [1, 2, 5, 10]) {
    if (total / (base * factor) <= 6) {
      return base * factor;
    }
  }
  return base * 10;
}

export function drawRecordChart(svg: SVGSVGElement, report: RecordReport): void {
  const width = Math.round(svg.getBoundingClientRect().width) || kDefaultWidth;
  const total = Math.max(1, report.total);
  const points = report.points;
  // The first entries swing between 0 and 100; the axis follows the rest.
  let low = report.chancePercent >= 0 ? report.chancePercent : 100;
  for (let i = Math.floor(points.length / 20); i < points.length; ++i) {
    low = Math.min(low, (points[i] as {percent: number}).percent);
  }
  const bottom = Math.max(0, Math.floor((low - 5) / 10) * 10);
  const rateStep = 100 - bottom <= 30 ? 5 : 10;
  const plotWidth = width - kLeft - kRight;
  const plotHeight = kHeight - kTop - kBottom;
  const x = (count: number) => kLeft + (count / total) * plotWidth;
  const y = (percent: number) =>
      kTop + (1 - (Math.max(bottom, percent) - bottom) / (100 - bottom)) * plotHeight;

  svg.setAttribute('viewBox', `0 0 ${width} ${kHeight}`);
  const parts: SVGElement[] = [];
  for (let rate = bottom; rate <= 100; rate += rateStep) {
    parts.push(makeSvg('line', {x1: kLeft, x2: width - kRight, y1: y(rate), y2: y(rate),
                                class: 'grid'}));
    const label = makeSvg('text', {x: kLeft - 6, y: y(rate) + 4, 'text-anchor': 'end'});
    label.textContent = String(rate);
    parts.push(label);
  }
  const step = countStep(total);
  for (let count = 0; count <= total; count += step) {
    const label = makeSvg('text', {x: x(count), y: kHeight - kBottom + 16, 'text-anchor': 'middle'});
    label.textContent = String(count);
    parts.push(label);
  }
  const along = makeSvg('text', {x: kLeft + plotWidth / 2, y: kHeight - 6, 'text-anchor': 'middle',
                                 class: 'axis-title'});
  along.textContent = '实测期数';
  const up = makeSvg('text', {x: 12, y: kTop + plotHeight / 2, 'text-anchor': 'middle',
                              transform: `rotate(-90 12 ${kTop + plotHeight / 2})`,
                              class: 'axis-title'});
  up.textContent = '中奖率 %';
  parts.push(along, up);
  if (report.chancePercent >= 0) {
    parts.push(makeSvg('line', {x1: x(0), x2: x(total), y1: y(report.chancePercent),
                                y2: y(report.chancePercent), stroke: kChance, 'stroke-width': 2,
                                'stroke-dasharray': '6 4', class: 'chance'}));
  }
  if (points.length > 0) {
    parts.push(makeSvg('polyline', {
      points: points.map((p) => `${x(p.count).toFixed(1)},${y(p.percent).toFixed(1)}`).join(' '),
      fill: 'none', stroke: kRate, 'stroke-width': 2, class: 'rate',
    }));
  }
  svg.replaceChildren(...parts);
}
