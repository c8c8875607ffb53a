// A value the pages share (the session, the live feed), with the components that show it told of each
// change.
export function createStore(state) {
    const listeners = new Set();
    return {
        get: () => state,
        set(patch) {
            state = { ...state, ...patch };
            for (const listener of listeners)
                listener(state);
        },
        subscribe(listener) {
            listeners.add(listener);
            return () => listeners.delete(listener);
        },
    };
}
