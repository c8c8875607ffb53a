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

// A value with its unit for the legend; '–' where the column has none.
export function legendValue(decimals, unit) {
    return (u, v) => (v === null || v === undefined ? '–' : `${v.toFixed(decimals)} ${unit}`);
}

export { uPlot };
