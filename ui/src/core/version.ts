/** The program's version, the same text as the core's; shown by About, compared by updates. */
export const APP_VERSION: string = __APP_VERSION__;
