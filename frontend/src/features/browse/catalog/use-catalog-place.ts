// Where the user is in the catalogue: the page asked for, the pages visited (a back and forward history), and the
// round, which another game, sort, search or refresh starts over from page 1. 刷新 and 重试 start a round that skips
// the back end's cache; the screen's own refresh starts a plain one.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../../lib/error-text";
import { useCatalogPage } from "../api/browse-queries";
import type { CatalogSort } from "../catalog-format";
import { kFreshHistory, visitPage, type PageHistory } from "./catalog-model";

// Where the user is in one round of one list: the page asked for and the pages visited.
interface Place {
  list: string;
  page: number;
  history: PageHistory;
}

export interface CatalogPlaceInputs {
  source: "nexus" | "thunderstore";
  domain: string;
  sort: CatalogSort;
  keyword: string;
  refreshTick: number;
}

export function useCatalogPlace({ source, domain, sort, keyword, refreshTick }: CatalogPlaceInputs) {
  const [forcedRound, setForcedRound] = useState({ tick: refreshTick, count: 0 });
  // The list's scrolling body: a page chosen by the pager or the history scrolls it back up once it has come.
  const grid = useRef<HTMLDivElement | null>(null);
  const scrollOnAnswer = useRef(false);

  const round = `${refreshTick}.${forcedRound.count}`;
  const forced = forcedRound.count > 0 && forcedRound.tick === refreshTick;
  const list = JSON.stringify([source, domain, sort, keyword, round]);
  const [kept, setPlace] = useState<Place>({ list, page: 1, history: kFreshHistory });
  const place: Place = kept.list === list ? kept : { list, page: 1, history: kFreshHistory };
  const query = useCatalogPage({ source, domain, sort, keyword, round, forced, page: place.page });
  const loaded = query.data ?? null;
  const loading = loaded === null && query.isFetching;
  const history = place.history;

  useEffect(() => {
    if (!scrollOnAnswer.current || query.isPlaceholderData || !query.isSuccess) return;
    scrollOnAnswer.current = false;
    grid.current?.scrollTo?.({ top: 0, behavior: "smooth" });
  }, [query.isPlaceholderData, query.isSuccess, query.dataUpdatedAt]);

  const startOver = () => setForcedRound((before) => ({ tick: refreshTick, count: before.count + 1 }));
  const goTo = (page: number) => {
    scrollOnAnswer.current = true;
    setPlace({ list, page, history: visitPage(history, page) });
  };
  const stepHistory = (step: -1 | 1) => {
    const position = history.position + step;
    if (position < 0 || position >= history.pages.length) return;
    scrollOnAnswer.current = true;
    setPlace({ list, page: history.pages[position], history: { ...history, position } });
  };

  return {
    grid,
    loaded,
    loading,
    pageLoading: query.isFetching && !loading,
    error: query.isError ? errorText(query.error, "加载失败") : null,
    history,
    startOver,
    goTo,
    stepHistory,
  };
}
