// The plan box (编辑框_计划) and the marks behind it: the box holds the plan's text as it is, for
// 复制, for selecting and for a screen reader; behind it the open 等开 entry gets a band across
// the box, so it is found at a glance, and each settled entry's result ("102期→中") a patch in
// its colour, 中 and 挂/无 apart. The marks repeat the box's lines in the same font with the text
// transparent, so each patch lies under its words, and follow the box's scrolling.
import {make} from './dom';

const kOpen = /等开$/;
const kResult = /\d+期→([中无挂])$/;

// A plan line as its mark: the line's class ('open' for the open entry) and the line, with the
// result in a patch of class 'hit' or 'miss'.
export function markedPlanLine(line: string): HTMLElement {
  if (kOpen.test(line)) {
    return make('div', line, 'open');
  }
  const result = kResult.exec(line);
  const marked = make('div', result === null ? line : line.slice(0, result.index));
  if (result !== null) {
    marked.append(make('span', result[0], result[1] === '中' ? 'hit' : 'miss'));
  }
  return marked;
}

export class PlanBoxView {
  private readonly lines: HTMLElement;
  private shownText = '';
  private planShown = false;

  constructor(private readonly box: HTMLTextAreaElement) {
    this.lines = box.parentElement?.querySelector<HTMLElement>('.plan-lines') ?? make('div');
    box.addEventListener('scroll', () => this.follow());
  }

  // Replaces the text and shows its end, as the desktop's plan box does.
  show(text: string): void {
    if (text !== this.shownText) {
      this.shownText = text;
      if (this.box.value !== text.replace(/\r\n/g, '\n')) {
        this.box.value = text;
      }
      this.lines.replaceChildren(...text.split(/\r?\n/).map(markedPlanLine));
    }
    // Read at the next frame: reading the height now would lay the page out inside this task.
    requestAnimationFrame(() => {
      this.box.scrollTop = this.box.scrollHeight;
      this.follow();
    });
    if (text !== '' && !this.planShown) {
      this.planShown = true;
      performance.mark('pk10-plan-shown');
    }
  }

  // The text as the logic gave it (lines ending "\r\n").
  text(): string {
    return this.shownText;
  }

  selectAll(): void {
    this.box.select();
  }

  private follow(): void {
    this.lines.style.transform = `translate(${-this.box.scrollLeft}px, ${-this.box.scrollTop}px)`;
  }
}
