/** The overlay window's view (Part 0.7). Its content comes in a later issue. */
export function InlineOverlay() {
  return <div className="inline-overlay" data-view="overlay" />;
}
