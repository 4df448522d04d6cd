"""A results viewer in the browser, live while the simulation runs.

``qorvel-results view RUN...`` serves the runs named on the command line to
this machine's browser: an overview, hydrographs, the long section, the peak
table and a comparison of two runs, each updated as the files grow.
Needs aiohttp (Debian: python3-aiohttp).
"""
__all__ = ["serve", "running", "Viewer"]


def __getattr__(name):
    # aiohttp is needed only when a viewer starts, not to import the package.
    if name in __all__:
        from qorvel_results.viewer import server
        return getattr(server, name)
    raise AttributeError(name)
