import { createContext, useContext } from 'react';
import type { Facilities } from './facilities';

/**
 * The framework's facilities (relaunch, update check, file dialog) as views reach them, so a test
 * can hand a view fakes. The bootstrap provides the real ones; passing them through the render
 * tree also keeps their lazy loaders, and so the three pinned chunks, in the build.
 */
export const FacilitiesContext = createContext<Facilities | null>(null);

export function useFacilities(): Facilities {
  const value = useContext(FacilitiesContext);
  if (!value) throw new Error('useFacilities needs a FacilitiesContext provider (see startWindow)');
  return value;
}
