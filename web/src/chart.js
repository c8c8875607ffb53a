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

// opts(width) -> uPlot options (without width); data: uPlot's columns. `onMade` gets the chart each time
// it is made (for reading its plot width).
export function Plot({ opts, data, height, onMade, className }) {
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
        if (onMade)
            onMade(u);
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
    return html`<div class=${`plot ${className || ''}`} ref=${box}></div>`;
}

// The time axis in 24-hour local time with ISO dates, as the desktop's chart labels it: [smallest tick
// step in seconds, tick label, label of the first tick and where the date changes, ...] (uPlot's form).
export const TIME_AXIS = [
    [365 * 86400, '{YYYY}', null, null, null, null, null, null, 1],
    [28 * 86400, '{MMM}', '\n{YYYY}', null, null, null, null, null, 1],
    [86400, '{D} {MMM}', '\n{YYYY}', null, null, null, null, null, 1],
    [3600, '{HH}:{mm}', '\n{YYYY}-{MM}-{DD}', null, '\n{D} {MMM}', null, null, null, 1],
    [60, '{HH}:{mm}', '\n{YYYY}-{MM}-{DD}', null, '\n{D} {MMM}', null, null, null, 1],
    [1, '{HH}:{mm}:{ss}', '\n{YYYY}-{MM}-{DD}', null, '\n{D} {MMM}', null, null, null, 1],
];

