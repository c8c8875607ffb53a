// uPlot in a Preact component: made when its box has a width, given new data as it comes, resized with
// its box and made again when the colour scheme changes (its colours come from the style sheet, read
// once per chart).
import uPlot from 'uplot';
import { useEffect, useRef } from 'preact/hooks';
import { html, useDark, useWidth } from './ui.js';

export function cssColour(name) {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

export function axisColours() {
    return { text: cssColour('--muted'), grid: cssColour('--grid') };
}

// opts() -> uPlot's options without the size; data: uPlot's columns.
export function Plot({ opts, data, height }) {
    const box = useRef(null);
    const chart = useRef(null);
    const width = useWidth(box);
    const dark = useDark();
    // Made again only for a new look: new data and sizes go to the chart that is there.
    useEffect(() => {
        if (!width)
            return undefined;
        const u = new uPlot({ ...opts(), width, height }, data, box.current);
        chart.current = u;
        return () => {
            u.destroy();
            chart.current = null;
        };
    }, [dark, opts, !width]);
    useEffect(() => {
        if (chart.current && width)
            chart.current.setSize({ width, height });
    }, [width, height]);
    useEffect(() => {
        if (chart.current)
            chart.current.setData(data);
    }, [data]);
    return html`<div class="plot" ref=${box}></div>`;
}

// A value axis' labels with the same decimals on each, as many as its step needs (0.5 -> 1, 25 -> 0).
export function axisValues(unit = '') {
    return (u, splits) => {
        const step = splits.length > 1 ? Math.abs(splits[1] - splits[0]) : 1;
        let d = 0;
        while (d < 4 && Math.abs(Math.round(step * 10 ** d) - step * 10 ** d) > 1e-6)
            ++d;
        return splits.map((v) => `${v.toFixed(d)}${unit}`);
    };
}

// The time axis in 24-hour local time, the date under the first tick and where the day changes (uPlot's
// form: the smallest tick step in seconds, the tick's label, then what is added where the year, month,
// day, hour, minute or second changes; the first tick counts as a change of year).
export const TIME_AXIS = [
    // step        tick label          year changes     month day changes      hour  min   sec   mode
    [365 * 86400, '{YYYY}', null, null, null, null, null, null, 1],
    [28 * 86400, '{MMM}', '\n{YYYY}', null, null, null, null, null, 1],
    [86400, '{D} {MMM}', '\n{YYYY}', null, null, null, null, null, 1],
    [3600, '{HH}:{mm}', '\n{D} {MMM}', null, '\n{D} {MMM}', null, null, null, 1],
    [60, '{HH}:{mm}', '\n{D} {MMM}', null, '\n{D} {MMM}', null, null, null, 1],
    [1, '{HH}:{mm}:{ss}', '\n{D} {MMM}', null, '\n{D} {MMM}', null, null, null, 1],
];

