// The night report: one row per night as `ambrevo-cli report --json` gives it, its flags in the desktop
// report's words, a filter by flag, the same nights as CSV, and each night a link to its history from an
// hour before dusk to an hour after dawn.
import { useEffect, useState } from 'preact/hooks';
import { getJson } from '../api.js';
import { dateInputValue, fixed, FLAG_WORDS, timeText } from '../format.js';
import { nightHistoryHash, shownNights } from '../nightlist.js';
import { ErrorText, errorText, html } from '../ui.js';

// Columns after the date: [key, heading, decimals as `report --csv` writes them].
const COLUMNS = [
    ['night_hours', 'Night h', 3],
    ['lamp_on_hours', 'Lamp h', 3],
    ['load_energy_wh', 'Load Wh', 1],
    ['battery_v_dusk', 'V dusk', 2],
    ['battery_v_min', 'V min', 2],
    ['battery_v_dawn', 'V dawn', 2],
    ['solar_wh', 'Solar Wh', 1],
    ['wind_wh', 'Wind Wh', 1],
    ['lamp_ah', 'Lamp Ah', 2],
];

// "17:59" of an ISO time with its offset, in the page's local time.
function clock(iso) {
    const d = new Date(iso);
    return Number.isNaN(d.getTime()) ? '–' : timeText(d).slice(0, 5);
}

const daysAgo = (n) => dateInputValue(new Date(Date.now() - n * 86400000));

export function NightsPage() {
    const [from, setFrom] = useState(daysAgo(30));
    const [to, setTo] = useState(daysAgo(0));
    const [asked, setAsked] = useState({ from: daysAgo(30), to: daysAgo(0) });
    const [nights, setNights] = useState(null);
    const [filter, setFilter] = useState('all');
    const [error, setError] = useState(null);

    useEffect(() => {
        const abort = new AbortController();
        setError(null);
        getJson(`/api/nights?${new URLSearchParams(asked)}`, abort.signal)
            .then((n) => setNights(Array.isArray(n) ? n : []))
            .catch((e) => abort.signal.aborted || setError(errorText(e)));
        return () => abort.abort();
    }, [asked.from, asked.to]);

    const submit = (e) => {
        e.preventDefault();
        setAsked({ from, to });
    };
    const rows = nights ? shownNights(nights, filter) : [];
    const csv = `/api/nights.csv?${new URLSearchParams(asked)}`;
    const open = (night) => {
        const hash = nightHistoryHash(night);
        if (hash)
            location.hash = hash;
    };
    return html`<div class="page nights-page">
        <section class="card controls">
            <form class="range" onSubmit=${submit}>
                <label>From <input type="date" name="from" value=${from} onInput=${(e) => setFrom(e.currentTarget.value)} required /></label>
                <label>To <input type="date" name="to" value=${to} onInput=${(e) => setTo(e.currentTarget.value)} required /></label>
                <button type="submit">Report</button>
            </form>
            <div class="row">
                <label>Show <select name="filter" value=${filter} onChange=${(e) => setFilter(e.currentTarget.value)}>
                    <option value="all">All nights</option>
                    <option value="flagged">Flagged nights</option>
                    ${Object.entries(FLAG_WORDS).map(([k, w]) => html`<option value=${k}>${w}</option>`)}
                </select></label>
                <a class="button" href=${csv} download>Download CSV</a>
            </div>
            <${ErrorText} error=${error} />
        </section>
        <section class="card">
            ${nights === null && !error && html`<p class="muted">Loading…</p>`}
            ${nights && html`<p class="muted count">${rows.length} of ${nights.length} nights. A night opens its history.</p>`}
            ${nights && rows.length > 0 && html`<table class="nights">
                <thead><tr><th>Night of</th><th>Dusk</th><th>Dawn</th>${COLUMNS.map(([, h]) => html`<th class="n">${h}</th>`)}<th>Flags</th></tr></thead>
                <tbody>
                    ${rows.map((n) => html`<tr key=${n.date} class=${n.flags && n.flags.length ? 'flagged' : ''} data-date=${n.date}
                            onClick=${() => open(n)}>
                        <th scope="row" data-label="Night of"><a href=${nightHistoryHash(n) || '#/history'}>${n.date}</a></th>
                        <td data-label="Dusk">${clock(n.dusk)}</td>
                        <td data-label="Dawn">${clock(n.dawn)}</td>
                        ${COLUMNS.map(([k, h, d]) => html`<td class="n" data-label=${h} data-key=${k}>${fixed(n[k], d)}</td>`)}
                        <td data-label="Flags" class="flags">${(n.flags || []).map((f) => html`<span class=${`flag flag-${f}`} data-flag=${f}>${FLAG_WORDS[f] || f}</span>`)}</td>
                    </tr>`)}
                </tbody>
            </table>`}
        </section>
    </div>`;
}
