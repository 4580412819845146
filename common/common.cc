// Placeholder translation unit until the helpers land.
