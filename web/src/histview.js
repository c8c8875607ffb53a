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

// Seconds between the rows of each source the server draws from.
const SOURCE_SECONDS = { raw: 1, minute: 60, hour: 3600 };

// The longest run without data that the chart bridges with its line: columns narrower than the rows they
// are made from come out empty between the rows, which is no gap in the data; a stretch longer than two
// rows (and three columns) is one, and stays open.
export function bridgedGap(answer) {
    return Math.max(3 * answer.step, 2 * (SOURCE_SECONDS[answer.source] || 1) + answer.step);
}

// A lane's columns for the chart: the empty ones left out, and one empty column kept where the data has a
// gap longer than `maxGap` seconds, so that the line breaks there and nowhere else.
export function laneColumns(t, series, maxGap) {
    const out = [[], [], [], []];
    let last = null;
    for (let i = 0; i < t.length; ++i) {
        if (series.mean[i] === null || series.mean[i] === undefined)
            continue;
        if (last !== null && t[i] - last > maxGap)
            [t[i] - 1, null, null, null].forEach((v, k) => out[k].push(v));
        out[0].push(t[i]);
        out[1].push(series.min[i]);
        out[2].push(series.max[i]);
        out[3].push(series.mean[i]);
        last = t[i];
    }
    return out;
}
