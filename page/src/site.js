// The maker's public website, linked from the header and footer logos.
export const SITE = {
  url: 'https://www.zelvora.de/',
  host: 'www.zelvora.de',
  domain: 'zelvora.de',
};
