/** The image-palette window's view (Part 0.8). Its content comes in a later issue. */
export function ImagePalette() {
  return <div className="image-palette" data-view="image-palette" />;
}
