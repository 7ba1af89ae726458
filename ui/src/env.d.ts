/** The program's version, fixed at build time from PARVELIN_VERSION (vite.config.ts). */
declare const __APP_VERSION__: string;
