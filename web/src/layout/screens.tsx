import { createContext, useContext } from 'react';

// The dashboard paths this build has a screen for (the router's own list). A sidebar entry outside
// it is a placeholder: marked in the sidebar and never chosen as anyone's start page.
export const ReadyScreensContext = createContext<ReadonlySet<string>>(new Set());

export function useReadyScreens(): ReadonlySet<string> {
  return useContext(ReadyScreensContext);
}
