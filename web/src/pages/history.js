// The history page: one lane per quantity, each pixel column the band from the lowest to the highest
// sample in it and the mean as a line, as the desktop's history chart draws it. Presets, a custom span,
// zoom (drag across a lane, buttons, + and -) and pan (buttons, arrow keys); every view is one request
// sized to the chart's width.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { getJson, HttpError } from '../api.js';
import { axisColours, axisValues, cssColour, Plot, TIME_AXIS } from '../chart.js';
import { dateTimeInputValue, dateTimeText, spanText } from '../format.js';
import { historyRange, hashFor } from '../route.js';
import { bridgedGap, historyUrl, laneColumns, pan, presetRange, PRESETS, selection, zoom } from '../histview.js';
import { ErrorText, errorText, html, useWidth } from '../ui.js';

// Quantities that can be added to the server's default lanes, as the desktop chart's tick boxes.
const EXTRA = [
    ['solar_voltage_v', 'Solar voltage'],
    ['solar_current_a', 'Solar current'],
    ['wind_voltage_v', 'Wind voltage'],
    ['wind_current_a', 'Wind current'],
    ['load_current_a', 'Load current'],
    ['rotor_speed_rpm', 'Rotor speed'],
];
const DEFAULT_FIELDS = ['battery_voltage_v', 'solar_power_w', 'wind_power_w', 'load_power_w'];
// The y axis' room on the left and the padding on the right, both fixed (uPlot would otherwise size the
// padding from the time labels): what is left of the lane's width is the plot's, known before the first
// chart is drawn, so the first request already asks for the right number of columns.
const AXIS_PX = 64;
const PAD_PX = 16;
const LANE_COLOURS = ['--battery', '--solar', '--wind', '--load', '--volt', '--c5', '--c6', '--c7', '--c8', '--c9'];

const nowSeconds = () => Date.now() / 1000;

function laneOpts(lane, colourVar, last, onSelect, readout, view) {
    return () => {
        const { text, grid } = axisColours();
        const stroke = cssColour(colourVar);
        const band = cssColour('--band');
        const fmt = (v) => (v === null || v === undefined ? '–' : `${v.toFixed(lane.decimals)} ${lane.unit}`);
        return {
            series: [
                {},
                { label: 'min', stroke: band, width: 1, value: (u, v) => fmt(v) },
                { label: 'max', stroke: band, width: 1, value: (u, v) => fmt(v) },
                { label: lane.label, stroke, width: 1.5, value: (u, v) => fmt(v) },
            ],
            bands: [{ series: [2, 1], fill: band }],
            padding: [8, PAD_PX, 0, 0],
            // The whole span asked for, also where it has no data (before the first row, after the last).
            scales: { x: { time: true, range: () => [view.current.from, view.current.to] } },
            axes: [
                last
                    ? { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid }, values: TIME_AXIS }
                    : { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { show: false }, values: (u, v) => v.map(() => ''), size: 6 },
                { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid }, size: AXIS_PX, space: 24, values: axisValues() },
            ],
            // A drag across any lane zooms all of them; the pointer's column shows in each.
            cursor: { sync: { key: 'history' }, drag: { x: true, y: false, setScale: false } },
            hooks: {
                setSelect: [
                    (u) => {
                        if (u.select.width > 0) {
                            const a = u.posToVal(u.select.left, 'x');
                            const b = u.posToVal(u.select.left + u.select.width, 'x');
                            u.setSelect({ left: 0, top: 0, width: 0, height: 0 }, false);
                            onSelect(a, b);
                        }
                    },
                ],
                // The column under the pointer as the desktop chart shows it: time, mean (min–max).
                setCursor: [
                    (u) => {
                        const el = readout.current;
                        const i = u.cursor.idx;
                        if (!el)
                            return;
                        el.textContent =
                            i === null || i === undefined || u.data[3][i] === null || u.data[3][i] === undefined
                                ? ''
                                : `${dateTimeText(new Date(u.data[0][i] * 1000))}  ${fmt(u.data[3][i])} (${fmt(u.data[1][i])} – ${fmt(u.data[2][i])})`;
                    },
                ],
            },
            legend: { show: false },
        };
    };
}

function Lane({ lane, index, last, answer, onSelect }) {
    const readout = useRef(null);
    const view = useRef(answer);
    view.current = answer;
    const opts = useMemo(
        () => laneOpts(lane, LANE_COLOURS[index % LANE_COLOURS.length], last, onSelect, readout, view),
        [lane.key, lane.unit, lane.decimals, last, index],
    );
    const data = useMemo(
        () => laneColumns(answer.t, answer.series[lane.key] || { min: [], max: [], mean: [] }, bridgedGap(answer)),
        [answer],
    );
    return html`<section class="lane" data-lane=${lane.key}>
        <h3>${lane.label}${lane.unit ? ` (${lane.unit})` : ''} <span class="readout" ref=${readout}></span></h3>
        <${Plot} opts=${opts} data=${data} height=${(innerWidth >= 720 ? 150 : 120) + (last ? 40 : 0)} />
    </section>`;
}

function CustomRange({ range, onShow }) {
    const [from, setFrom] = useState(dateTimeInputValue(new Date(range.from * 1000)));
    const [to, setTo] = useState(dateTimeInputValue(new Date(range.to * 1000)));
    const [error, setError] = useState(null);
    useEffect(() => {
        setFrom(dateTimeInputValue(new Date(range.from * 1000)));
        setTo(dateTimeInputValue(new Date(range.to * 1000)));
    }, [range.from, range.to]);
    const submit = (e) => {
        e.preventDefault();
        const a = Math.floor(new Date(from).getTime() / 1000);
        const b = Math.floor(new Date(to).getTime() / 1000);
        if (!Number.isFinite(a) || !Number.isFinite(b) || b <= a) {
            setError('The end must come after the start.');
            return;
        }
        setError(null);
        onShow({ from: a, to: b });
    };
    return html`<form class="range" onSubmit=${submit}>
        <label class="when">From <input type="datetime-local" name="from" value=${from} onInput=${(e) => setFrom(e.currentTarget.value)} required /></label>
        <label class="when">To <input type="datetime-local" name="to" value=${to} onInput=${(e) => setTo(e.currentTarget.value)} required /></label>
        <button type="submit">Show</button>
        <${ErrorText} error=${error} />
    </form>`;
}

export function HistoryPage({ params }) {
    const linked = historyRange(params);
    const [range, setRange] = useState(() => linked || presetRange(PRESETS[0][1], nowSeconds()));
    const [preset, setPreset] = useState(linked ? null : PRESETS[0][1]);
    const [extra, setExtra] = useState([]);
    const [answer, setAnswer] = useState(null);
    const [error, setError] = useState(null);
    const [loading, setLoading] = useState(false);
    const box = useRef(null);
    const width = useWidth(box);
    const plotWidth = Math.max(16, width - AXIS_PX - PAD_PX);

    // A link to another span while the page shows (a night clicked in another tab of the app).
    useEffect(() => {
        if (linked && (linked.from !== range.from || linked.to !== range.to)) {
            setRange(linked);
            setPreset(null);
        }
    }, [params.from, params.to]);

    // The view is in the address, so that it can be kept or sent; replaced, not added to the back
    // button's list at each zoom step.
    useEffect(() => {
        const hash = hashFor('history', { from: range.from, to: range.to });
        if (location.hash !== hash)
            history.replaceState(null, '', hash);
    }, [range.from, range.to]);

    const fields = extra.length ? [...DEFAULT_FIELDS, ...extra] : null;
    const url = width ? historyUrl(range, plotWidth, fields) : null;

    useEffect(() => {
        if (!url)
            return undefined;
        const abort = new AbortController();
        let retry = null;
        let tries = 0;
        const load = async () => {
            setLoading(true);
            try {
                const a = await getJson(url, abort.signal);
                setAnswer(a);
                setError(null);
                setLoading(false);
            } catch (e) {
                if (abort.signal.aborted)
                    return;
                // The summaries a long span needs are still being built after an upgrade: ask again soon.
                if (e instanceof HttpError && e.status === 503 && ++tries < 24) {
                    setError(`${e.message} Asking again in a few seconds.`);
                    retry = setTimeout(load, 5000);
                    return;
                }
                setError(errorText(e));
                setLoading(false);
            }
        };
        // Resizing the window asks once it has settled, not for each pixel on the way.
        const timer = setTimeout(load, answer ? 150 : 0);
        return () => {
            abort.abort();
            clearTimeout(timer);
            clearTimeout(retry);
        };
    }, [url]);

    const show = (next, presetSeconds = null) => {
        setPreset(presetSeconds);
        setRange(next);
    };
    const onSelect = useCallback((a, b) => {
        const next = selection(a, b);
        if (next)
            show(next);
    }, []);
    const zoomBy = (f) => show(zoom(range, f));
    const panBy = (f) => show(pan(range, f, nowSeconds()));
    const reset = () => show(presetRange(preset || PRESETS[0][1], nowSeconds()), preset || PRESETS[0][1]);

    useEffect(() => {
        const onKey = (e) => {
            if (e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement || e.altKey || e.ctrlKey || e.metaKey)
                return;
            const moves = { ArrowLeft: () => panBy(-0.25), ArrowRight: () => panBy(0.25), '+': () => zoomBy(0.5), '=': () => zoomBy(0.5), '-': () => zoomBy(2) };
            if (moves[e.key]) {
                e.preventDefault();
                moves[e.key]();
            }
        };
        addEventListener('keydown', onKey);
        return () => removeEventListener('keydown', onKey);
    });

    const toggle = (key) => setExtra(extra.includes(key) ? extra.filter((k) => k !== key) : [...extra, key]);
    const lanes = answer ? answer.lanes : [];
    return html`<div class="page history-page">
        <section class="card controls">
            <div class="toolbar">
            <div class="buttons presets" role="group" aria-label="Span">
                ${PRESETS.map(([label, seconds]) => html`<button type="button" class=${preset === seconds ? 'chosen' : ''}
                    aria-pressed=${preset === seconds} onClick=${() => show(presetRange(seconds, nowSeconds()), seconds)}>${label}</button>`)}
            </div>
            <div class="buttons moves" role="group" aria-label="Zoom and pan">
                <button type="button" onClick=${() => panBy(-0.5)} title="Back in time (left arrow)" aria-label="Back">◀</button>
                <button type="button" onClick=${() => zoomBy(0.5)} title="Zoom in (+)" aria-label="Zoom in">+</button>
                <button type="button" onClick=${() => zoomBy(2)} title="Zoom out (−)" aria-label="Zoom out">−</button>
                <button type="button" onClick=${() => panBy(0.5)} title="Forward in time (right arrow)" aria-label="Forward">▶</button>
                <button type="button" onClick=${reset}>Reset</button>
            </div>
            </div>
            <details class="custom">
                <summary>Custom span and quantities</summary>
                <${CustomRange} range=${range} onShow=${(r) => show(r)} />
                <fieldset class="extra"><legend>Also show</legend>
                    ${EXTRA.map(([key, label]) => html`<label><input type="checkbox" checked=${extra.includes(key)} onChange=${() => toggle(key)} /> ${label}</label>`)}
                </fieldset>
            </details>
            <p class="span" aria-live="polite">
                ${dateTimeText(new Date(range.from * 1000))} – ${dateTimeText(new Date(range.to * 1000))} (${spanText(range.to - range.from)})
                ${answer && html`<span class="muted"> · ${answer.columns} columns of ${spanText(answer.step)} from ${answer.source} data</span>`}
                ${loading && html`<span class="muted"> · loading…</span>`}
            </p>
            <${ErrorText} error=${error} />
        </section>
        <div class="lanes card"><div ref=${box}>
            ${answer && lanes.map((lane, i) => html`<${Lane} key=${lane.key} lane=${lane} index=${i} last=${i === lanes.length - 1} answer=${answer} onSelect=${onSelect} />`)}
            ${!answer && !error && html`<p class="muted">Loading…</p>`}
        </div></div>
        <p class="hint muted">Drag across a lane to zoom into that span; + and − zoom, the arrow keys move.</p>
    </div>`;
}
