// The pushed readings: one EventSource on /api/live/stream for the whole page (the header's freshness dot
// shows on every page), the latest reading, whether the logger has the controller, and the last few
// minutes kept for the strip charts.
import { getJson } from './api.js';
import { createStore } from './store.js';

// After this long without a reading the values are no longer current (a reading comes every second).
export const FRESH_MS = 3000;
// How much the strip charts show.
export const STRIP_SECONDS = 300;

// 'fresh' (green), 'late' (amber: the stream is there but readings stopped) or 'down' (red: the logger
// lost the controller, or the page lost the logger).
export function freshness({ streamUp, linkUp, freshAt }, now) {
    if (!streamUp || linkUp === false)
        return 'down';
    if (freshAt === null || now - freshAt >= FRESH_MS)
        return 'late';
    return 'fresh';
}

// The quantities of the strip charts, as the desktop's Solar and Wind figures (power and voltage).
export const STRIP_KEYS = ['solar_power_w', 'solar_voltage_v', 'wind_power_w', 'wind_voltage_v'];

// The last `seconds` of readings as columns [t, ...one per key], oldest first, with a null row where
// readings were missed so that the chart shows a gap rather than a line across it.
export function createStrip(keys, seconds) {
    const cols = [[], ...keys.map(() => [])];
    const append = (t, values) => {
        const t0 = cols[0];
        const last = t0.length ? t0[t0.length - 1] : null;
        if (last !== null && t - last > 2)
            cols.forEach((c, i) => c.push(i === 0 ? last + 1 : null));
        cols[0].push(t);
        values.forEach((v, i) => cols[i + 1].push(v));
    };
    const trim = () => {
        const t0 = cols[0];
        const end = t0.length ? t0[t0.length - 1] : 0;
        let drop = 0;
        while (drop < t0.length && t0[drop] <= end - seconds)
            ++drop;
        if (drop)
            cols.forEach((c) => c.splice(0, drop));
    };
    const value = (v) => (typeof v === 'number' ? v : null);
    return {
        columns: cols,
        push(t, reading) {
            const t0 = cols[0];
            if (t0.length && t <= t0[t0.length - 1])
                return false; // the latest reading again, as a new stream starts with it
            append(t, keys.map((k) => value(reading[k])));
            trim();
            return true;
        },
        // The minutes before the first pushed reading, from the history (times and one column per key),
        // so that the charts start full instead of empty. Only what is older than the readings held.
        prefill(times, columns) {
            const first = cols[0].length ? cols[0][0] : Infinity;
            // The gap rows are made again where they belong.
            const held = cols[0].map((t, r) => [t, keys.map((_, i) => cols[i + 1][r])]).filter(([, v]) => v.some((x) => x !== null));
            const older = [];
            times.forEach((t, r) => {
                const values = columns.map((c) => value(c[r]));
                if (t < first && values.some((v) => v !== null))
                    older.push([t, values]);
            });
            cols.forEach((c) => c.splice(0));
            for (const [t, values] of [...older, ...held])
                append(t, values);
            trim();
            return cols[0].length > 0 && cols[0][0] < first;
        },
    };
}

const initial = {
    streamUp: false,
    linkUp: null,
    reading: null,
    // performance.now() of the moment the latest reading's answer came from the controller, as far as
    // the page can tell without trusting that its clock and the logger's agree.
    freshAt: null,
    latencyMs: null,
    version: 0, // counts the strip's changes, for the charts
};

export const live = createStore(initial);
export const strip = createStrip(STRIP_KEYS, STRIP_SECONDS);

let source = null;
let retry = null;
let prefilled = false;

// The strip charts' minutes before the page opened, asked once, ending at the first reading pushed (the
// logger's clock, whatever the page's says): one column a second, the mean of each.
async function prefillStrip(t) {
    prefilled = true;
    const q = new URLSearchParams({ from: String(t - STRIP_SECONDS), to: String(t), width: String(STRIP_SECONDS), fields: STRIP_KEYS.join(',') });
    try {
        const a = await getJson(`/api/history?${q}`);
        if (strip.prefill(a.t, STRIP_KEYS.map((k) => (a.series[k] ? a.series[k].mean : []))))
            live.set({ version: live.get().version + 1 });
    } catch {
        /* the charts fill from the pushed readings alone */
    }
}

function onReading(event) {
    let r;
    try {
        r = JSON.parse(event.data);
    } catch {
        return;
    }
    const received = performance.now();
    // The logger stamps both times with its own clock, so their difference is the reading's age when it
    // was sent whatever the page's clock says.
    const ageAtSend = typeof r.sent_ms === 'number' && typeof r.answer_ms === 'number' ? Math.max(0, r.sent_ms - r.answer_ms) : 0;
    const t = Math.floor(Date.parse(r.time) / 1000);
    const added = Number.isFinite(t) && strip.push(t, r);
    if (added && !prefilled)
        prefillStrip(t);
    const state = live.get();
    live.set({
        reading: r,
        freshAt: received - ageAtSend,
        // What the page sees of the path from the controller's answer to here (same clock only on the box).
        latencyMs: typeof r.answer_ms === 'number' ? Date.now() - r.answer_ms : null,
        version: state.version + (added ? 1 : 0),
    });
}

function onLink(event) {
    try {
        live.set({ linkUp: !!JSON.parse(event.data).up });
    } catch {
        /* a broken event changes nothing */
    }
}

export function disconnectLive() {
    clearTimeout(retry);
    if (source)
        source.close();
    source = null;
    live.set({ streamUp: false });
}

// Opens the stream, again after the server refused or dropped it (EventSource gives up after an HTTP
// error such as 401 or 503 and retries on its own only after a dropped connection).
export function connectLive() {
    clearTimeout(retry);
    if (source)
        source.close();
    source = new EventSource('/api/live/stream');
    source.addEventListener('open', () => live.set({ streamUp: true }));
    source.addEventListener('reading', onReading);
    source.addEventListener('link', onLink);
    source.addEventListener('error', () => {
        live.set({ streamUp: false });
        if (source.readyState === EventSource.CLOSED)
            retry = setTimeout(connectLive, 5000);
    });
}
