// 实测记录: how the forecasts did that were on screen before their draw, as the desktop's record
// window shows it: the summary beside the plan box's rate and the chance rate, a chart of the
// running live hit rate with the chance line, the runs of 挂, the entries newest first and
// 导出CSV (the desktop record's CSV). The figures are the core's.
import type {Answer, RecordEntry, RecordReport} from './core';
import {byId, localTime, make} from './dom';
import {drawRecordChart} from './record_chart';

// The most entries listed; the CSV holds them all.
const kListedEntries = 1000;

export interface RecordSource {
  // Every entry, oldest first, and the report of them; readFailed says why the entries could not
  // be read, when they could not ('' else).
  record(): Promise<Answer<{entries: RecordEntry[]; report: RecordReport; readFailed: string}>>;
  // The record's CSV, as the desktop record writes it.
  recordCsv(): Promise<Answer<{text: string}>>;
}

function periods(entry: RecordEntry): string {
  return entry.firstPeriod === entry.lastPeriod ? `${entry.firstPeriod}期`
                                                : `${entry.firstPeriod}→${entry.lastPeriod}期`;
}

export class RecordView {
  private readonly dialog = byId<HTMLDialogElement>('实测记录窗口');
  private readonly summary = byId('标签_实测统计');
  private readonly liveRate = byId('实测中奖率');
  private readonly planRate = byId('计划框中奖率');
  private readonly chanceCaption = byId('随机中奖率_说明');
  private readonly chanceRate = byId('随机中奖率');
  private readonly notice = byId('标签_记录提示');
  private readonly chart = byId('图表_实测中奖率') as unknown as SVGSVGElement;
  private readonly runs = byId('标签_连挂');
  private readonly table = byId<HTMLTableElement>('表格_实测记录');

  constructor(private readonly source: RecordSource) {
    byId('按钮_导出CSV').addEventListener('click', () => void this.exportCsv());
  }

  async open(): Promise<void> {
    if (!this.dialog.open) {
      this.dialog.showModal();
    }
    await this.refresh();
  }

  // Reads the record anew; only while the window is open.
  async refresh(): Promise<void> {
    if (!this.dialog.open) {
      return;
    }
    const read = await this.source.record();
    if (!read.ok) {
      this.notice.textContent = read.error;
      this.notice.hidden = false;
      return;
    }
    this.notice.textContent = read.readFailed;
    this.notice.hidden = read.readFailed === '';
    this.showReport(read.report, read.entries);
  }

  private showReport(report: RecordReport, entries: RecordEntry[]): void {
    this.summary.textContent = report.summaryLine;
    this.liveRate.textContent = report.liveRate;
    this.planRate.textContent = report.planRate;
    this.chanceRate.textContent = report.chanceRate;
    this.chanceCaption.replaceChildren('随机中奖率');
    if (report.chancePercent >= 0) {
      this.chanceCaption.append('（1 − 0.5', make('sup', String(report.span)), '）');
    }
    drawRecordChart(this.chart, report);
    this.chart.setAttribute('aria-label', `${report.summaryLine}；随机中奖率 ${report.chanceRate}`);
    this.runs.textContent =
        `最长连挂：${report.longestMissRun}期　　当前连挂：${report.currentMissRun}期`;
    const rows = entries.slice(-kListedEntries).reverse().map((entry) => {
      const row = make('tr');
      row.append(make('td', periods(entry)), make('td', `${entry.planType}【${entry.forecast}】`),
                 make('td', `${entry.resultPeriod}期→${entry.hit ? '中' : '无'}`,
                      entry.hit ? 'hit' : 'miss'),
                 make('td', entry.resultNumbers), make('td', localTime(entry.madeAt)),
                 make('td', localTime(entry.settledAt)));
      return row;
    });
    (this.table.tBodies[0] as HTMLTableSectionElement).replaceChildren(...rows);
  }

  private async exportCsv(): Promise<void> {
    const csv = await this.source.recordCsv();
    if (!csv.ok) {
      this.notice.textContent = csv.error;
      this.notice.hidden = false;
      return;
    }
    const link = make('a');
    link.href = URL.createObjectURL(new Blob([csv.text], {type: 'text/csv;charset=utf-8'}));
    link.download = '实测记录.csv';
    document.body.append(link);
    link.click();
    link.remove();
    window.setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }
}
