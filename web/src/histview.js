// The history chart's view: which span of time it shows, and how the presets, zoom and pan move it.
// Whole unix seconds throughout, as /api/history takes them.

export const DAY = 86400;
export const PRESETS = [
    ['24 h', DAY],
    ['7 d', 7 * DAY],
    ['30 d', 30 * DAY],
    ['365 d', 365 * DAY],
];
// Narrower than this shows single samples spread over many pixels; wider than the server answers.
export const MIN_SPAN = 120;
export const MAX_SPAN = 20 * 365 * DAY;

// The preset's span ending now.
export function presetRange(seconds, nowSeconds) {
    const to = Math.ceil(nowSeconds);
    return { from: to - seconds, to };
}

// Zoomed by `factor` (< 1 in, > 1 out) around `centre` (default the middle), so that the moment under
// the pointer or the middle of the view stays where it is.
export function zoom({ from, to }, factor, centre = (from + to) / 2) {
    const span = to - from;
    const next = Math.min(MAX_SPAN, Math.max(MIN_SPAN, Math.round(span * factor)));
    const c = Math.min(to, Math.max(from, centre));
    const start = Math.round(c - ((c - from) * next) / span);
    return { from: start, to: start + next };
}

// Moved by `fraction` of its span (negative: back in time), never past `nowSeconds`, where no data can be.
export function pan({ from, to }, fraction, nowSeconds) {
    const span = to - from;
    let shift = Math.round(span * fraction);
    const limit = Math.ceil(nowSeconds);
    if (shift > 0 && to + shift > limit)
        shift = Math.max(0, limit - to);
    return { from: from + shift, to: to + shift };
}

// The span between two moments picked on the chart (a drag), in order; null when too short to mean a
// zoom (a click).
export function selection(a, b) {
    const from = Math.floor(Math.min(a, b));
    const to = Math.ceil(Math.max(a, b));
    if (!Number.isFinite(from) || !Number.isFinite(to) || to - from < MIN_SPAN / 4)
        return null;
    return to - from < MIN_SPAN ? zoom({ from, to }, 1, (from + to) / 2) : { from, to };
}

// The request for a view: the plot's width in pixels is the number of columns asked for, so that each
// column is one pixel of the chart and no more data than that crosses the wire.
export function historyUrl({ from, to }, width, fields) {
    const w = Math.max(16, Math.min(4096, Math.round(width)));
    const q = new URLSearchParams({ from: String(from), to: String(to), width: String(w) });
    if (fields && fields.length)
        q.set('fields', fields.join(','));
    return `/api/history?${q}`;
}
