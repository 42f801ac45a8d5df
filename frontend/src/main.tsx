import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { App } from "./app/app";
import { createQueryClient } from "./app/query-client";
import { installAccentTheme } from "./features/appearance/accent-theme";
import "./app/app.css";

// The chosen colours are in place before the first screen paints.
installAccentTheme();

const queryClient = createQueryClient();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={queryClient}>
      <App />
    </QueryClientProvider>
  </StrictMode>,
);
