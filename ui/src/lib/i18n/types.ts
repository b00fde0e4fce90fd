// The parameter map the app sends beside a readiness code (text values by name).
export type Params = Record<string, string | undefined>;
