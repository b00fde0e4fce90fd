// The parameter map the app sends beside a readiness code (text values by name).
export type Params = Record<string, string | undefined>;

// The word a catalogue table has for a key the app sends; undefined for a key it lacks, also
// for one every object inherits ("constructor").
export function wordIn(table: Readonly<Record<string, string>>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}
