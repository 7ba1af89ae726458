/** The main window's view (Part 0.3). Its content comes in a later issue. */
export function MainWindow() {
  return <div className="main-window" data-view="main" />;
}
