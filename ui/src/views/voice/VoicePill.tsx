/** The voice window's view (Part 0.9). Its content comes in a later issue. */
export function VoicePill() {
  return <div className="voice-pill" data-view="voice" />;
}
