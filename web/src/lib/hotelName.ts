import { useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';
import { settingsApi, settingsKeys } from '../api/settings';
import { branding } from '../branding';

// The hotel's own name (Settings → business name) titles the screens; the product's name stays in
// small print. The sign-in page has no session to ask with, so it shows the name this browser
// saw last.
const STORAGE_KEY = 'dorvex.hotelName';

export function rememberedHotelName(): string {
  try {
    return localStorage.getItem(STORAGE_KEY)?.trim() ?? '';
  } catch {
    return '';
  }
}

function remember(name: string): void {
  try {
    if (name) localStorage.setItem(STORAGE_KEY, name);
    else localStorage.removeItem(STORAGE_KEY);
  } catch {
    // Private windows may refuse storage; the name is then shown only while signed in.
  }
}

export function windowTitle(hotel: string): string {
  return hotel ? `${hotel} · ${branding.name}` : branding.name;
}

// The name for a signed-in screen, kept in the tab's title and remembered for the sign-in page.
export function useHotelName(): string {
  const settings = useQuery({
    queryKey: settingsKeys.settings,
    queryFn: ({ signal }) => settingsApi.get(signal),
    staleTime: 60_000,
  });
  const name = settings.data?.business_name?.trim() ?? rememberedHotelName();
  useEffect(() => {
    if (settings.data) remember(settings.data.business_name?.trim() ?? '');
  }, [settings.data]);
  useEffect(() => {
    document.title = windowTitle(name);
  }, [name]);
  return name;
}
