// A list that renders only the rows in view (plus a few either side), so a
// log of 100,000 entries costs a screenful of DOM nodes. Rows have one fixed
// height; the scroller keeps the full height with two spacers.
import { html, useEffect, useRef, useState } from "../lib/html.js";

const OVERSCAN = 8;

export function visibleRange(scrollTop, viewHeight, rowHeight, count) {
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + OVERSCAN);
  return [first, Math.max(first, last)];
}

// `renderRow(item, index)` returns one row; `onScroll(scrollTop)` tells the
// owner where the user is; `scrollTo` (an index) brings a row into view.
export function VirtualList({ items, renderRow, rowHeight = 28, height = 400, onScroll, scrollTo, label }) {
  const box = useRef(null);
  const [top, setTop] = useState(0);
  const list = items || [];
  useEffect(() => {
    const el = box.current;
    if (!el || scrollTo === undefined || scrollTo === null || scrollTo < 0) return;
    const y = scrollTo * rowHeight;
    if (y < el.scrollTop) el.scrollTop = y;
    else if (y + rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = y + rowHeight - el.clientHeight;
  }, [scrollTo]);
  const [first, last] = visibleRange(top, height, rowHeight, list.length);
  const rows = [];
  for (let i = first; i < last; i++) rows.push(renderRow(list[i], i));
  return html`<div class="virtual-list" ref=${box} style=${{ height: height + "px" }} role="listbox" aria-label=${label}
    onScroll=${(e) => {
      setTop(e.currentTarget.scrollTop);
      onScroll && onScroll(e.currentTarget.scrollTop);
    }}>
    <div style=${{ height: first * rowHeight + "px" }}></div>
    ${rows}
    <div style=${{ height: (list.length - last) * rowHeight + "px" }}></div>
  </div>`;
}
