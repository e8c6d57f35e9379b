import type { NextConfig } from "next";

// The interface is exported as static files and served by ostrel-desktop from
// memory, so nothing may depend on a server at run time: no image optimiser,
// no fonts fetched at build time, one "<route>.html" file per route.
const nextConfig: NextConfig = {
  output: "export",
  trailingSlash: false,
  images: { unoptimized: true },
  poweredByHeader: false,
  reactStrictMode: true,
};

export default nextConfig;
