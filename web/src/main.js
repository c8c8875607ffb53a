// The dashboard's one page: a header with the pages, the freshness of the live readings and the signed-in
// user on every page, and the page the address's hash names.
import 'uplot/dist/uPlot.min.css';
import './style.css';
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { loadSession, session, signOut } from './api.js';
import { useNow } from './clock.js';
import { connectLive, disconnectLive, freshness, live } from './livefeed.js';
import { parseHash } from './route.js';
import { html, SignIn, useStore } from './ui.js';
import { LivePage } from './pages/live.js';
import { HistoryPage } from './pages/history.js';
import { NightsPage } from './pages/nights.js';
import { SettingsPage } from './pages/settings.js';
import { ExportPage } from './pages/export.js';

const PAGES = [
    ['live', 'Live', LivePage],
    ['history', 'History', HistoryPage],
    ['nights', 'Nights', NightsPage],
    ['settings', 'Settings', SettingsPage],
    ['export', 'Export', ExportPage],
];

const WORDS = { fresh: 'Live', late: 'Late', down: 'Offline' };

function Freshness() {
    const state = useStore(live);
    const now = useNow();
    const f = freshness(state, now);
    const why =
        f === 'fresh'
            ? 'Readings are current'
            : !state.streamUp
              ? 'No connection to the logger'
              : state.linkUp === false
                ? 'The logger has no link to the controller'
                : 'No reading for 3 s or more';
    return html`<span class=${`freshness ${f}`} data-state=${f} title=${why} role="status" aria-label=${why}>
        <span class="dot"></span><span class="word">${WORDS[f]}</span>
        ${state.latencyMs !== null && f === 'fresh' && html`<small class="latency" title="From the controller's answer to this page">${state.latencyMs} ms</small>`}
    </span>`;
}

function Header({ page }) {
    const s = useStore(session);
    return html`<header class="top">
        <div class="bar">
            <a class="brand" href="#/live">Ambrevo</a>
            <${Freshness} />
            <span class="who">
                ${s.user
                    ? html`<span class="user" title="Signed in">${s.user}</span>
                        <button type="button" class="link" onClick=${() => signOut()}>Sign out</button>`
                    : s.users && html`<a href="#/settings">Sign in</a>`}
            </span>
        </div>
        <nav>
            ${PAGES.map(([name, label]) => html`<a href=${`#/${name}`} class=${page === name ? 'current' : ''}
                aria-current=${page === name ? 'page' : undefined}>${label}</a>`)}
        </nav>
    </header>`;
}

function App() {
    const [route, setRoute] = useState(parseHash(location.hash));
    const s = useStore(session);
    useEffect(() => {
        const changed = () => setRoute(parseHash(location.hash));
        addEventListener('hashchange', changed);
        return () => removeEventListener('hashchange', changed);
    }, []);
    // The stream opens at once, beside the question who is signed in; a sign-in can open what a closed
    // reading access refused, the stream among it; while the logger shows nothing without one, the page
    // does not keep asking.
    const closed = s.needSignIn && !s.user;
    useEffect(() => {
        if (closed)
            disconnectLive();
        else
            connectLive();
    }, [s.user, closed]);
    const Page = PAGES.find(([name]) => name === route.page)[2];
    const gated = closed && route.page !== 'settings';
    return html`<${Header} page=${route.page} />
        <main>
            ${gated
                ? html`<${SignIn} why="This logger shows its readings to signed-in users only." />`
                : html`<${Page} key=${route.page} params=${route.params} />`}
        </main>`;
}

loadSession();
render(html`<${App} />`, document.getElementById('app'));
