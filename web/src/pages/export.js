// The export: a span of the stored samples as the same CSV, byte for byte, as `ambrevo-cli export`,
// streamed by the server as a download.
import { useState } from 'preact/hooks';
import { dateTimeInputValue } from '../format.js';
import { exportUrl } from '../route.js';
import { html } from '../ui.js';

export function ExportPage() {
    const now = new Date();
    const [from, setFrom] = useState(dateTimeInputValue(new Date(now.getTime() - 86400000)));
    const [to, setTo] = useState(dateTimeInputValue(now));
    const valid = from && to && from < to;
    return html`<div class="page export-page">
        <section class="card narrow">
            <h2>Export</h2>
            <p>The samples of a span as CSV, the same file as <code>ambrevo-cli export</code> writes.</p>
            <form class="range" onSubmit=${(e) => e.preventDefault()}>
                <label>From <input type="datetime-local" name="from" value=${from} onInput=${(e) => setFrom(e.currentTarget.value)} required /></label>
                <label>To <input type="datetime-local" name="to" value=${to} onInput=${(e) => setTo(e.currentTarget.value)} required /></label>
            </form>
            ${valid
                ? html`<a class="button primary" href=${exportUrl(from, to)} download>Download CSV</a>`
                : html`<p class="error">The end must come after the start.</p>`}
        </section>
    </div>`;
}
