/** The capture window's view. Its content comes in a later issue. */
export function CaptureOverlay() {
  return <div className="capture-overlay" data-view="capture" />;
}
