/** The voice window's view. Its content comes in a later issue. */
export function VoicePill() {
  return <div className="voice-pill" data-view="voice" />;
}
