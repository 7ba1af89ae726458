/** The program's version, the same text as the core's; shown by About, compared by updates. */
export const APP_VERSION: string = __APP_VERSION__;
/** The build's short commit identifier, shown by About and in the diagnostics. */
export const APP_COMMIT: string = __APP_COMMIT__;
/** The maker's web site. */
export const MAKER_SITE = 'https://tolmarstudio.example';
