// The controller's settings for a signed-in user: every setting with the dialog's label, unit and kind of
// input, read from the controller when the page opens. A change is reviewed first (the server checks it
// as `params set` does and says what would change), then written and read back; what the controller
// holds afterwards is what the page shows.
import { useEffect, useRef, useState } from 'preact/hooks';
import { getJson, postJson, session } from '../api.js';
import { changedSettings, MODE_TEXTS, settingText as text } from '../settingform.js';
import { ErrorText, errorText, html, SignIn, useStore } from '../ui.js';

// The settings under the parameters dialog's group titles, in the order they come: two settings of
// different groups may have the same text ("Charge Switch" of the wind and of the solar side).
function groupsOf(settings) {
    const groups = new Map();
    for (const s of settings) {
        const g = s.group || '';
        if (!groups.has(g))
            groups.set(g, []);
        groups.get(g).push(s);
    }
    return [...groups];
}

function SettingInput({ s, value, onChange }) {
    const id = `set-${s.key}`;
    const disabled = s.offered === false;
    const set = (e) => onChange(s.key, e.currentTarget.value);
    // The dialog's texts mostly carry their unit ("Low.V Point(V)"); the others get it beside the input.
    const unitShown = (s.unit || s.kind === 'delay') && !/\(/.test(s.label || '');
    let input;
    if (s.kind === 'switch')
        input = html`<label class="switch"><input id=${id} name=${s.key} type="checkbox" role="switch" checked=${value === 'on'}
            disabled=${disabled} onChange=${(e) => onChange(s.key, e.currentTarget.checked ? 'on' : 'off')} />
            <span>${value === 'on' ? 'On' : 'Off'}</span></label>`;
    else if (s.kind === 'mode')
        input = html`<select id=${id} name=${s.key} value=${value} disabled=${disabled} onChange=${set}>
            ${MODE_TEXTS.map((t, i) => html`<option value=${String(i + 1)}>${t}</option>`)}</select>`;
    else if (s.kind === 'delay')
        input = html`<select id=${id} name=${s.key} value=${value} disabled=${disabled} onChange=${set}>
            ${Array.from({ length: (s.max ?? 24) - (s.min ?? 0) + 1 }, (_, i) => String((s.min ?? 0) + i)).map((h) => html`<option value=${h}>${h}</option>`)}</select>`;
    else
        input = html`<input id=${id} name=${s.key} type="number" inputmode="decimal" value=${value} min=${s.min} max=${s.max}
            step=${s.step || 'any'} disabled=${disabled} onInput=${set} />`;
    return html`<div class=${`setting ${disabled ? 'not-offered' : ''}`} data-key=${s.key}>
        <label for=${id}>${s.label}</label>
        <span class="input">${input}${unitShown ? html`<span class="unit">${s.kind === 'delay' ? 'h' : s.unit}</span>` : ''}</span>
        ${disabled && html`<span class="note">not offered by the controller now</span>`}
    </div>`;
}

function Lines({ title, lines, notes }) {
    // On a phone the answer is below a long form: bring it into sight.
    const box = useRef(null);
    useEffect(() => {
        if (box.current && box.current.scrollIntoView)
            box.current.scrollIntoView({ block: 'nearest' });
    }, [lines]);
    return html`<div class="lines" role="status" ref=${box}>
        <h3>${title}</h3>
        ${lines && lines.length ? html`<ul>${lines.map((l) => html`<li><code>${l}</code></li>`)}</ul>` : html`<p>Nothing changes.</p>`}
        ${notes && notes.length > 0 && html`<ul class="notes">${notes.map((n) => html`<li>${n}</li>`)}</ul>`}
    </div>`;
}

function ClearEnergy() {
    const [asking, setAsking] = useState(false);
    const [busy, setBusy] = useState(false);
    const [result, setResult] = useState(null);
    const [error, setError] = useState(null);
    const clear = async () => {
        setBusy(true);
        setError(null);
        try {
            await postJson('/api/commands/clear-energy');
            setResult('The controller cleared its energy totals.');
            setAsking(false);
        } catch (e) {
            setError(errorText(e));
        } finally {
            setBusy(false);
        }
    };
    return html`<section class="card">
        <h2>Energy totals</h2>
        ${!asking && html`<button type="button" class="danger" onClick=${() => { setAsking(true); setResult(null); }}>Clear energy…</button>`}
        ${asking && html`<div class="confirm" role="alertdialog" aria-label="Clear the energy totals">
            <p>Clear the controller's energy totals? This cannot be undone.</p>
            <button type="button" class="danger" disabled=${busy} onClick=${clear}>Clear energy</button>
            <button type="button" onClick=${() => setAsking(false)}>Cancel</button>
        </div>`}
        ${result && html`<p role="status">${result}</p>`}
        <${ErrorText} error=${error} />
    </section>`;
}

export function SettingsPage() {
    const s = useStore(session);
    const [settings, setSettings] = useState(null);
    const [edits, setEdits] = useState({});
    const [review, setReview] = useState(null); // {changes, lines, notes}
    const [written, setWritten] = useState(null);
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState(null);
    const [reload, setReload] = useState(0);

    useEffect(() => {
        if (!s.user)
            return undefined;
        const abort = new AbortController();
        setError(null);
        getJson('/api/settings', abort.signal)
            .then((a) => setSettings(a.settings || []))
            .catch((e) => abort.signal.aborted || setError(errorText(e)));
        return () => abort.abort();
    }, [s.user, reload]);

    if (!s.loaded)
        return html`<p class="muted">Loading…</p>`;
    if (!s.user)
        return html`<div class="page"><${SignIn} why="Changing the controller's settings needs a signed-in user." /></div>`;

    const changes = settings ? changedSettings(settings, edits) : {};
    const changed = Object.keys(changes).length > 0;
    const edit = (key, value) => {
        setEdits({ ...edits, [key]: value });
        setReview(null);
        setWritten(null);
    };
    const run = async (step) => {
        setBusy(true);
        setError(null);
        try {
            await step();
        } catch (e) {
            setError(errorText(e));
        } finally {
            setBusy(false);
        }
    };
    const preview = () => run(async () => {
        const a = await postJson('/api/settings/preview', { changes, force: false });
        setReview({ changes, lines: a.lines || [], notes: a.notes || [] });
    });
    const write = () => run(async () => {
        const a = await postJson('/api/settings', { changes: review.changes, force: false });
        setWritten(a);
        setReview(null);
        // What the controller holds now, as read back: the inputs start from there again.
        if (a.values)
            setSettings(settings.map((x) => (x.key in a.values ? { ...x, value: a.values[x.key] } : x)));
        setEdits({});
    });

    // novalidate: the server checks each value as `params set` does and says why it refuses one; the
    // browser's own step check would refuse a value the controller stores rounded (605 r/min as 600).
    return html`<div class="page settings-page">
        <section class="card">
            <h2>Controller settings</h2>
            ${!settings && !error && html`<p class="muted">Reading the settings from the controller…</p>`}
            ${settings && html`<form class="settings" novalidate onSubmit=${(e) => { e.preventDefault(); preview(); }}>
                ${groupsOf(settings).map(([group, list]) => html`<fieldset class="group" key=${group}>
                    ${group && html`<legend>${group}</legend>`}
                    ${list.map((x) => html`<${SettingInput} key=${x.key} s=${x} value=${x.key in edits ? edits[x.key] : text(x.value)} onChange=${edit} />`)}
                </fieldset>`)}
                <div class="actions">
                    <button type="submit" disabled=${!changed || busy}>Review</button>
                    <button type="button" class="primary" disabled=${!review || busy} onClick=${write}>Write</button>
                    <button type="button" disabled=${busy} onClick=${() => { setEdits({}); setReview(null); setWritten(null); setReload(reload + 1); }}>Read again</button>
                </div>
            </form>`}
            ${review && html`<${Lines} title="Will change" lines=${review.lines} notes=${review.notes} />`}
            ${written && html`<${Lines} title="Written and read back" lines=${written.lines} notes=${written.notes} />`}
            <${ErrorText} error=${error} />
        </section>
        <${ClearEnergy} />
    </div>`;
}
