// Small helpers for the page's own elements.

// The element of `id`; the page is built with every element its code names.
export function byId<T extends HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (found === null) {
    throw new Error(`the page lacks #${id}`);
  }
  return found as T;
}

export function make<K extends keyof HTMLElementTagNameMap>(
    tag: K, text?: string, className?: string): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  if (text !== undefined) {
    made.textContent = text;
  }
  if (className !== undefined) {
    made.className = className;
  }
  return made;
}

const kSvg = 'http://www.w3.org/2000/svg';

export function makeSvg<K extends keyof SVGElementTagNameMap>(
    tag: K, attributes: Record<string, string | number> = {}): SVGElementTagNameMap[K] {
  const made = document.createElementNS(kSvg, tag);
  for (const [name, value] of Object.entries(attributes)) {
    made.setAttribute(name, String(value));
  }
  return made;
}

// "YYYY-MM-DD HH:MM:SS" in the device's local time, as the desktop's record shows times.
export function localTime(unixSeconds: number): string {
  const at = new Date(unixSeconds * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())} ` +
      `${two(at.getHours())}:${two(at.getMinutes())}:${two(at.getSeconds())}`;
}

// The message box of the desktop program: caption "信息：", the text and an OK button.
export function showMessage(text: string): void {
  const box = byId<HTMLDialogElement>('信息框');
  byId('信息框_文字').textContent = text;
  if (!box.open) {
    box.showModal();
  }
}
