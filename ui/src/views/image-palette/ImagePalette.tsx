/** The image-palette window's view. Its content comes in a later issue. */
export function ImagePalette() {
  return <div className="image-palette" data-view="image-palette" />;
}
