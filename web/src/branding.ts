export const branding = {
  name: 'Dorvex Hotel',
  logo: '/brand/dorvex-hotel-logo.png',
  sidebarLogoLight: '/brand/dorvex-hotel-logo.svg',
  sidebarLogoDark: '/brand/dorvex-hotel-logo-white.svg',
  mark: '/brand/dorvex-mark.png',
} as const;
