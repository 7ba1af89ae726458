/** The program's version (Part 2.101), the same text as the core's; shown by About, compared by updates. */
export const APP_VERSION: string = __APP_VERSION__;
