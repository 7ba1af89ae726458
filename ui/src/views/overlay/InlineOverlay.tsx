/** The overlay window's view. Its content comes in a later issue. */
export function InlineOverlay() {
  return <div className="inline-overlay" data-view="overlay" />;
}
