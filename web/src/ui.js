// What every page builds with: htm templates over Preact, a hook for the shared stores and the sign-in
// form.
import { h } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import htm from 'htm';
import { HttpError, session, signIn } from './api.js';

export const html = htm.bind(h);

export function useStore(store) {
    const [state, setState] = useState(store.get());
    useEffect(() => {
        setState(store.get());
        return store.subscribe(setState);
    }, [store]);
    return state;
}

// An element's width in CSS pixels kept current, for charts that size themselves to their box.
export function useWidth(ref) {
    const [width, setWidth] = useState(0);
    useEffect(() => {
        const el = ref.current;
        if (!el)
            return undefined;
        const observer = new ResizeObserver(() => setWidth(Math.floor(el.clientWidth)));
        observer.observe(el);
        setWidth(Math.floor(el.clientWidth));
        return () => observer.disconnect();
    }, [ref.current]);
    return width;
}

// Whether the page is shown dark; the charts draw their colours from the style sheet again on a change.
const darkQuery = typeof matchMedia === 'function' ? matchMedia('(prefers-color-scheme: dark)') : null;
export function useDark() {
    const [dark, setDark] = useState(darkQuery ? darkQuery.matches : false);
    useEffect(() => {
        if (!darkQuery)
            return undefined;
        const changed = () => setDark(darkQuery.matches);
        darkQuery.addEventListener('change', changed);
        return () => darkQuery.removeEventListener('change', changed);
    }, []);
    return dark;
}

export function ErrorText({ error }) {
    if (!error)
        return null;
    return html`<p class="error" role="alert">${error}</p>`;
}

export function errorText(e) {
    if (e instanceof HttpError && e.status === 429) {
        const wait = e.body && e.body.retry_after;
        return `${e.message}${wait ? ` (try again in ${wait} s)` : ''}`;
    }
    return e && e.message ? e.message : String(e);
}

export function SignIn({ why }) {
    const s = useStore(session);
    const [user, setUser] = useState('');
    const [password, setPassword] = useState('');
    const [busy, setBusy] = useState(false);
    const [error, setError] = useState(null);
    if (s.loaded && !s.users)
        return html`<section class="card narrow">
            <h2>Sign in</h2>
            <p>No user can sign in to this logger. Its operator adds one with
                <code>ambrevo-cli web passwd USER</code> and names the file with <code>--http-users</code>.</p>
        </section>`;
    const submit = async (event) => {
        event.preventDefault();
        setBusy(true);
        setError(null);
        try {
            await signIn(user, password);
            setPassword('');
        } catch (e) {
            setError(e instanceof HttpError && e.status === 401 ? 'Wrong user name or password.' : errorText(e));
        } finally {
            setBusy(false);
        }
    };
    return html`<section class="card narrow">
        <h2>Sign in</h2>
        ${why && html`<p>${why}</p>`}
        <form class="signin" onSubmit=${submit}>
            <label>User <input name="user" autocomplete="username" required value=${user}
                onInput=${(e) => setUser(e.currentTarget.value)} /></label>
            <label>Password <input name="password" type="password" autocomplete="current-password" required
                value=${password} onInput=${(e) => setPassword(e.currentTarget.value)} /></label>
            <button type="submit" class="primary" disabled=${busy}>Sign in</button>
            <${ErrorText} error=${error} />
        </form>
    </section>`;
}
