// The logger's /api: the session (who is signed in, the CSRF token every POST carries) and JSON requests
// with the server's {"error": "..."} turned into an HttpError with that text.
import { createStore } from './store.js';

export const session = createStore({
    loaded: false,
    user: null,
    csrf: null,
    readOpen: true, // reading works without signing in
    users: false, // anyone can sign in at all
    needSignIn: false, // the server answered 401 to a read
});

export class HttpError extends Error {
    constructor(status, message, body) {
        super(message);
        this.status = status;
        this.body = body;
    }
}

async function answer(response) {
    let body = null;
    if (response.status !== 204) {
        const text = await response.text();
        try {
            body = text ? JSON.parse(text) : null;
        } catch {
            body = null;
        }
    }
    if (!response.ok) {
        if (response.status === 401)
            session.set({ needSignIn: true, ...(session.get().user ? { user: null, csrf: null } : {}) });
        const text = body && typeof body.error === 'string' ? body.error : `${response.status} ${response.statusText}`;
        throw new HttpError(response.status, text, body);
    }
    return body;
}

export async function getJson(url, signal) {
    return answer(await fetch(url, { signal, headers: { Accept: 'application/json' }, credentials: 'same-origin' }));
}

// Every change is a POST with a JSON body and the session's CSRF token: the server refuses any other.
export async function postJson(url, body) {
    const headers = { Accept: 'application/json', 'Content-Type': 'application/json' };
    const csrf = session.get().csrf;
    if (csrf)
        headers['X-CSRF-Token'] = csrf;
    return answer(
        await fetch(url, { method: 'POST', headers, credentials: 'same-origin', body: JSON.stringify(body === undefined ? {} : body) }),
    );
}

export async function loadSession() {
    try {
        const s = await getJson('/api/session');
        session.set({
            loaded: true,
            user: s.user ?? null,
            csrf: s.csrf ?? null,
            readOpen: s.read_open !== false,
            users: !!s.users,
            needSignIn: s.read_open === false && !s.user,
        });
    } catch (e) {
        session.set({ loaded: true, error: e.message });
    }
}

export async function signIn(user, password) {
    const s = await postJson('/api/login', { user, password });
    session.set({ user: s.user, csrf: s.csrf, needSignIn: false });
}

export async function signOut() {
    try {
        await postJson('/api/logout');
    } finally {
        await loadSession();
    }
}
