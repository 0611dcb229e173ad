import {
  Component,
  createContext,
  startTransition,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useState,
  type ReactNode,
} from "react";

// The page's routes live after the "#", so that the shell can load one file at any route and a
// reload keeps the screen. The address before the "#" is never written (page-restore owns it).

// Rows are tried in order; the first that matches is drawn.
export interface Route {
  // An exact path, matched case-sensitively with trailing "/" tolerated; "*" matches any path.
  path: string;
  element: ReactNode;
}

export interface RouteLocation {
  pathname: string;
  search: string;
}

export interface NavigateOptions {
  replace?: boolean;
}

// `to` is a path from the root, optionally with a query, or a query alone (kept on the current path).
export type NavigateFunction = (to: string, options?: NavigateOptions) => void;

type SearchParamsInit = ConstructorParameters<typeof URLSearchParams>[0];
export type SetSearchParams = (
  next: SearchParamsInit | ((current: URLSearchParams) => SearchParamsInit),
  options?: NavigateOptions,
) => void;

// The route in a "#..." string: a fragment of its own is dropped, a path without its leading "/"
// is given one, and no "#" at all is the path "/".
function readLocation(hash: string): RouteLocation {
  let route = hash.startsWith("#") ? hash.slice(1) : hash;
  const fragment = route.indexOf("#");
  if (fragment >= 0) route = route.slice(0, fragment);
  const query = route.indexOf("?");
  const search = query >= 0 ? route.slice(query) : "";
  const pathname = query >= 0 ? route.slice(0, query) : route;
  return {
    pathname: pathname.startsWith("/") ? pathname : `/${pathname}`,
    search: search === "?" ? "" : search,
  };
}

// Percent escapes count as the characters they stand for ("/tr%61cker" is "/tracker"), all but an
// escaped "/", which stays inside its segment.
function decodePath(pathname: string): string {
  try {
    return pathname
      .split("/")
      .map((segment) => decodeURIComponent(segment).replace(/\//g, "%2F"))
      .join("/");
  } catch {
    return pathname;
  }
}

function matchRoute(routes: readonly Route[], pathname: string): Route | undefined {
  const path = decodePath(pathname).replace(/\/+$/, "") || "/";
  return routes.find((route) => route.path === "*" || route.path === path);
}

interface RouterState {
  location: RouteLocation;
  navigate: NavigateFunction;
}

const RouterContext = createContext<RouterState | null>(null);

function useRouter(hook: string): RouterState {
  const router = useContext(RouterContext);
  if (router === null) throw new Error(`${hook} is used outside the HashRouter`);
  return router;
}

const sameLocation = (a: RouteLocation, b: RouteLocation) => a.pathname === b.pathname && a.search === b.search;

export function HashRouter({ routes }: { routes: readonly Route[] }) {
  const [location, setLocation] = useState(() => readLocation(window.location.hash));

  // Route changes render as transitions: urgent updates on the screen (typing) go first.
  const follow = useCallback(() => {
    const next = readLocation(window.location.hash);
    startTransition(() => setLocation((current) => (sameLocation(current, next) ? current : next)));
  }, []);

  useEffect(() => {
    window.addEventListener("popstate", follow);
    window.addEventListener("hashchange", follow);
    // The address may have moved between the first render and now.
    follow();
    return () => {
      window.removeEventListener("popstate", follow);
      window.removeEventListener("hashchange", follow);
    };
  }, [follow]);

  const navigate = useCallback<NavigateFunction>(
    (to, options) => {
      const target = to.startsWith("?")
        ? { pathname: readLocation(window.location.hash).pathname, search: readLocation(to).search }
        : readLocation(to);
      const url = `${window.location.pathname}${window.location.search}#${target.pathname}${target.search}`;
      if (options?.replace) {
        window.history.replaceState(null, "", url);
      } else {
        try {
          window.history.pushState(null, "", url);
        } catch {
          // WebKit refuses pushState past a rate limit; a fragment navigation still adds the entry.
          window.location.assign(url);
        }
      }
      follow();
    },
    [follow],
  );

  const router = useMemo(() => ({ location, navigate }), [location, navigate]);
  const element = matchRoute(routes, location.pathname)?.element ?? null;
  // The matched element sits at the same place in the tree for every route: a screen stays
  // mounted while only its query changes.
  return (
    <RouterContext.Provider value={router}>
      <RouteErrorBoundary location={location}>{element}</RouteErrorBoundary>
    </RouterContext.Provider>
  );
}

interface BoundaryState {
  failed: { error: unknown } | null;
  location: RouteLocation;
}

// A screen that throws while drawing shows the error instead of blanking the window; moving to
// another route tries again.
class RouteErrorBoundary extends Component<{ location: RouteLocation; children: ReactNode }, BoundaryState> {
  state: BoundaryState = { failed: null, location: this.props.location };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { failed: { error } };
  }

  static getDerivedStateFromProps(props: { location: RouteLocation }, state: BoundaryState): Partial<BoundaryState> | null {
    return props.location === state.location ? null : { failed: null, location: props.location };
  }

  render() {
    if (this.state.failed === null) return this.props.children;
    const { error } = this.state.failed;
    return (
      <>
        <h2>Unexpected Application Error!</h2>
        <h3 style={{ fontStyle: "italic" }}>{error instanceof Error ? error.message : JSON.stringify(error)}</h3>
        {error instanceof Error && error.stack ? (
          <pre style={{ padding: "0.5rem", backgroundColor: "rgba(200, 200, 200, 0.5)" }}>{error.stack}</pre>
        ) : null}
      </>
    );
  }
}

export function useNavigate(): NavigateFunction {
  return useRouter("useNavigate").navigate;
}

export function useSearchParams(): [URLSearchParams, SetSearchParams] {
  const { location, navigate } = useRouter("useSearchParams");
  const params = useMemo(() => new URLSearchParams(location.search), [location.search]);
  // An updater gets a copy of the query this render saw.
  const setParams = useCallback<SetSearchParams>(
    (next, options) => {
      const value = typeof next === "function" ? next(new URLSearchParams(params)) : next;
      navigate(`?${new URLSearchParams(value)}`, options);
    },
    [navigate, params],
  );
  return [params, setParams];
}

// Navigates once drawn: rendering stays free of side effects.
export function Navigate({ to, replace = false }: { to: string; replace?: boolean }) {
  const navigate = useNavigate();
  useEffect(() => {
    navigate(to, { replace });
  }, [navigate, to, replace]);
  return null;
}
