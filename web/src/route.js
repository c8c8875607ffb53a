// The pages are hash routes ("#/history?from=...&to=..."): the server serves one index.html, and a
// link to a view (a night's history) works without the server knowing the pages.

export const PAGES = ['live', 'history', 'nights', 'settings', 'export'];

// "#/history?from=1&to=2" -> {page: 'history', params: {from: '1', to: '2'}}; anything unknown is the
// live page.
export function parseHash(hash) {
    const text = (hash || '').replace(/^#\/?/, '');
    const q = text.indexOf('?');
    const name = (q < 0 ? text : text.slice(0, q)).replace(/\/+$/, '');
    const params = {};
    if (q >= 0)
        for (const [k, v] of new URLSearchParams(text.slice(q + 1)))
            params[k] = v;
    return { page: PAGES.includes(name) ? name : 'live', params };
}

export function hashFor(page, params) {
    const query = params ? new URLSearchParams(params).toString() : '';
    return `#/${page}${query ? `?${query}` : ''}`;
}

// The history view a link asks for: whole unix seconds, from before to; null when the link gives none
// or a broken one (the page then shows its default).
export function historyRange(params) {
    const from = Number(params.from);
    const to = Number(params.to);
    if (!params.from || !params.to || !Number.isInteger(from) || !Number.isInteger(to) || to <= from)
        return null;
    return { from, to };
}

// The export's download: the datetime-local inputs' "2026-12-17T16:40" as the export takes its bounds,
// "2026-12-17 16:40".
export function exportUrl(from, to) {
    const bound = (v) => v.replace('T', ' ');
    return `/api/export.csv?${new URLSearchParams({ from: bound(from), to: bound(to) })}`;
}
