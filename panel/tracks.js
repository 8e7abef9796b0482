// Instrument and track codes, as the native song model spells them.

// The order in which the instrument columns stand on the panel.
export const INSTRUMENTS = Object.freeze(['BD', 'SD', 'LT', 'MT', 'HT', 'RS', 'CP', 'CB', 'CY', 'OH', 'CH']);

// The accent track, then the instruments: the positions of INSTRUMENT SELECT and the legends
// under step cells 1 to 12.
export const TRACKS = Object.freeze(['AC', ...INSTRUMENTS]);

// The instruments that have an alternate voice, and that voice.
export const ALT_VOICES = Object.freeze({ LT: 'LC', MT: 'MC', HT: 'HC', RS: 'CL', CP: 'MA' });
