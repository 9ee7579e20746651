/** The grid's mouse handler (GridMouse). */
import { BasicMouseHandler, DataGrid } from '@lumino/datagrid';

import { FILTER_ZONE } from './look';
import type { ZdoGridView } from './view';

type HeaderPress = {
  column: number;
  clientX: number;
  dragging: boolean;
  target: number;
};

/**
 * The grid's mouse: a click on a column header sorts (or opens the filter at
 * the header's right end), a drag moves the column when reordering is on; the
 * body selects rows as the stock handler does. Hovering a cell whose text does
 * not fit shows the whole text as the tooltip.
 */
export class GridMouse extends BasicMouseHandler {
  constructor(private view: ZdoGridView) {
    super();
  }

  private header: HeaderPress | null = null;

  onMouseDown(grid: DataGrid, event: MouseEvent): void {
    const hit = grid.hitTest(event.clientX, event.clientY);
    if (hit.region === 'corner-header') {
      return;
    }
    if (hit.region === 'column-header' && event.button === 0) {
      // The outer few pixels of a header are the stock resize handles.
      const nearEdge = hit.x <= 5 || hit.width - hit.x <= 5;
      if (!nearEdge) {
        this.header = {
          column: hit.column,
          clientX: event.clientX,
          dragging: false,
          target: hit.column
        };
        event.preventDefault();
        return;
      }
    }
    super.onMouseDown(grid, event);
  }

  onMouseMove(grid: DataGrid, event: MouseEvent): void {
    const press = this.header;
    if (!press) {
      super.onMouseMove(grid, event);
      return;
    }
    if (
      !press.dragging &&
      this.view.gridOptions().enableColumnReorder &&
      Math.abs(event.clientX - press.clientX) > 6
    ) {
      press.dragging = true;
    }
    if (press.dragging) {
      const hit = grid.hitTest(event.clientX, event.clientY);
      const { lx } = grid.mapToLocal(event.clientX, event.clientY);
      let target = press.target;
      if (hit.region === 'column-header' || hit.region === 'body') {
        target = hit.x < hit.width / 2 ? hit.column : hit.column + 1;
        if (target > press.column) {
          target -= 1;
        }
      }
      press.target = Math.max(
        0,
        Math.min(target, grid.columnCount('body') - 1)
      );
      this.view.showDropMark(lx);
    }
  }

  onMouseUp(grid: DataGrid, event: MouseEvent): void {
    const press = this.header;
    if (!press) {
      super.onMouseUp(grid, event);
      return;
    }
    this.header = null;
    this.view.showDropMark(null);
    if (press.dragging) {
      this.view.moveColumn(press.column, press.target);
      return;
    }
    const hit = grid.hitTest(event.clientX, event.clientY);
    if (hit.region !== 'column-header' || hit.column !== press.column) {
      return;
    }
    if (
      hit.width - hit.x <= FILTER_ZONE &&
      this.view.gridOptions().filterable !== false
    ) {
      this.view.openFilter(hit.column, hit);
    } else {
      this.view.sortBy(hit.column);
    }
  }

  release(): void {
    this.header = null;
    this.view?.showDropMark(null);
    super.release();
  }

  onMouseHover(grid: DataGrid, event: MouseEvent): void {
    super.onMouseHover(grid, event);
    this.view.hover(grid.hitTest(event.clientX, event.clientY));
  }

  onMouseLeave(grid: DataGrid, event: MouseEvent): void {
    super.onMouseLeave(grid, event);
    grid.node.removeAttribute('title');
  }

  onMouseDoubleClick(grid: DataGrid, event: MouseEvent): void {
    if (this.view.gridOptions().textSelection) {
      const hit = grid.hitTest(event.clientX, event.clientY);
      if (hit.region === 'body' && this.view.openCellText(hit)) {
        return;
      }
    }
    super.onMouseDoubleClick(grid, event);
  }

  onContextMenu(_grid: DataGrid, _event: MouseEvent): void {
    // the browser's own menu
  }
}
