// The live page: the desktop dashboard's numbers with their units, the state and the outputs' lamps, and
// the Solar and Wind strip charts of the last minutes, all from the pushed readings.
import { useMemo } from 'preact/hooks';
import { axisColours, axisValues, cssColour, Plot, TIME_AXIS } from '../chart.js';
import { dateTimeText, fieldText, timeText } from '../format.js';
import { freshness, live, strip, STRIP_KEYS, STRIP_SECONDS } from '../livefeed.js';
import { html, useStore } from '../ui.js';
import { useNow } from '../clock.js';

// The dashboard's rows: what each shows in its V, A, W and Wh columns (the battery row shows what charges
// it, the load hangs on the battery's voltage).
const ROWS = [
    ['Battery', 'battery_voltage_v', 'charge_current_a', 'charge_power_w', 'charge_energy_wh'],
    ['Solar', 'solar_voltage_v', 'solar_current_a', 'solar_power_w', 'solar_energy_wh'],
    ['Wind', 'wind_voltage_v', 'wind_current_a', 'wind_power_w', 'wind_energy_wh'],
    ['Load', 'battery_voltage_v', 'load_current_a', 'load_power_w', 'load_energy_wh'],
];
const UNITS = ['V', 'A', 'W', 'Wh'];

function Value({ reading, field, unit }) {
    return html`<span class="value" data-field=${field}>
        <span class="num">${fieldText(reading, field)}</span><span class="unit">${unit}</span></span>`;
}

function Lamp({ on, label }) {
    const state = on === true ? 'on' : on === false ? 'off' : 'unknown';
    return html`<span class=${`lamp lamp-${state}`} data-output=${label} role="img"
        aria-label=${`Output ${label} ${state}`} title=${`Output ${label}: ${state}`}>${label}</span>`;
}

function stateClass(word) {
    return ['NORMAL', 'LOW', 'FULL', 'BRAKE'].includes(word) ? `state-${word.toLowerCase()}` : 'state-other';
}

function Readings({ reading, fresh }) {
    const r = reading;
    const state = r && typeof r.state === 'string' ? r.state : '–';
    const asOf = r && r.time ? new Date(r.time) : null;
    // Which answer of the controller the numbers are from, for anyone comparing them with the logger's.
    return html`<section class=${`card readings ${fresh ? '' : 'stale'}`} data-time=${r ? r.time : ''}
        data-answer-time=${r ? r.answer_time : ''}>
        <table class="dash">
            <thead><tr><th></th>${UNITS.map((u) => html`<th>${u}</th>`)}</tr></thead>
            <tbody>
                ${ROWS.map(([name, ...fields]) => html`<tr>
                    <th scope="row">${name}</th>
                    ${fields.map((f, i) => html`<td><${Value} reading=${r} field=${f} unit=${UNITS[i]} /></td>`)}
                </tr>`)}
            </tbody>
        </table>
        <div class="facts">
            <div class="fact"><span class="caption">Rotor speed</span>
                <${Value} reading=${r} field="rotor_speed_rpm" unit="r/min" /></div>
            <div class="fact"><span class="caption">Battery level</span>
                <${Value} reading=${r} field="battery_level_pct" unit="%" /></div>
            <div class="fact"><span class="caption">State</span>
                <span class=${`state ${stateClass(state)}`} data-field="state">${state}</span></div>
            <div class="fact"><span class="caption">Outputs</span>
                <span class="lamps"><${Lamp} on=${r ? r.output1_on : null} label="1" />
                    <${Lamp} on=${r ? r.output2_on : null} label="2" /></span></div>
        </div>
        <p class="asof">${asOf ? (fresh ? `Reading of ${timeText(asOf)}` : `Not current: the last reading is of ${dateTimeText(asOf)}:${timeText(asOf).slice(6)}`) : 'No reading yet.'}</p>
    </section>`;
}

// One strip chart of the desktop's: power on the left axis, voltage on the right.
function stripOpts(title, powerKey, voltKey, colourVar) {
    return () => {
        const { text, grid } = axisColours();
        const stroke = cssColour(colourVar);
        const volt = cssColour('--volt');
        return {
            title,
            series: [
                {},
                { label: 'Power', scale: 'W', stroke, width: 2, points: { show: false } },
                { label: 'Voltage', scale: 'V', stroke: volt, width: 1.5, points: { show: false } },
            ],
            scales: {
                // A fixed window ending at the latest reading, as the desktop's strip charts scroll.
                x: {
                    time: true,
                    range: (u, min, max) => {
                        const end = max === null || max === undefined ? Math.floor(Date.now() / 1000) : max;
                        return [end - STRIP_SECONDS, end];
                    },
                },
                W: { range: (u, min, max) => [0, Math.max(10, max === null ? 10 : max * 1.1)] },
                V: { range: (u, min, max) => [0, Math.max(10, max === null ? 10 : max * 1.1)] },
            },
            axes: [
                { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid }, values: TIME_AXIS, space: 70 },
                { scale: 'W', stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid }, values: axisValues(' W'), size: 56 },
                { scale: 'V', side: 1, stroke: text, grid: { show: false }, ticks: { stroke: grid }, values: axisValues(' V'), size: 48 },
            ],
            cursor: { drag: { x: false, y: false } },
            // The numbers are in the table beside: the legend only names the lines.
            legend: { live: false },
        };
    };
}

function pick(columns, keys) {
    return [columns[0], ...keys.map((k) => columns[STRIP_KEYS.indexOf(k) + 1])];
}

function StripChart({ title, powerKey, voltKey, colourVar, version }) {
    const opts = useMemo(() => stripOpts(title, powerKey, voltKey, colourVar), [title]);
    // A new array each time, so that the chart is given the readings that came since.
    const data = useMemo(() => pick(strip.columns, [powerKey, voltKey]), [version]);
    return html`<figure class="card strip"><${Plot} opts=${opts} data=${data} height=${200} /></figure>`;
}

export function LivePage() {
    const state = useStore(live);
    const now = useNow();
    const fresh = freshness(state, now) === 'fresh';
    return html`<div class="page live-page">
        <${Readings} reading=${state.reading} fresh=${fresh} />
        <div class="strips">
            <${StripChart} title="Solar" powerKey="solar_power_w" voltKey="solar_voltage_v" colourVar="--solar" version=${state.version} />
            <${StripChart} title="Wind" powerKey="wind_power_w" voltKey="wind_voltage_v" colourVar="--wind" version=${state.version} />
        </div>
    </div>`;
}
