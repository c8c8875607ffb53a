// The time the freshness of the readings is judged by, ticking twice a second so that the dot turns
// amber when readings stop coming, not only when the next one arrives.
import { useEffect, useState } from 'preact/hooks';

export function useNow(periodMs = 500) {
    const [now, setNow] = useState(performance.now());
    useEffect(() => {
        const timer = setInterval(() => setNow(performance.now()), periodMs);
        return () => clearInterval(timer);
    }, [periodMs]);
    return now;
}
